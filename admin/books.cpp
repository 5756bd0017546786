// The book list and the book-level changes: create (empty or as a copy),
// rename, delete.
#include <cstdint>

#include "admin/admin.h"
#include "lua/arguments.h"
#include "lua/changing_call.h"
#include "lua/protected_call.h"
#include "selection/books.h"
#include "store/phonebook.h"

namespace {

// The store names the book after each one and ends the chain with -1.  The
// walk does not trust that: it remembers every id from 0 to 255 it has
// asked for and stops when one comes round again, so a looping chain
// (0 -> 3 -> 0) lists each book once and ends.  Ids beyond 255 do not fit
// the bitmap; they are never listed, and at most max_untracked_steps of
// them are asked for before the walk gives up, so a chain that wanders
// through such ids for ever ends too.
constexpr uint32_t tracked_ids = 256;
constexpr int max_untracked_steps = 256;

struct visited_books {
  uint32_t bits[tracked_ids / 32] = {};
  int untracked_steps = 0;

  // Records a step to book; false when the walk must not take it.
  bool enter(int32_t book) {
    const auto id = static_cast<uint32_t>(book);
    if (id >= tracked_ids) return ++untracked_steps <= max_untracked_steps;
    const uint32_t mask = 1u << (id % 32);
    if (bits[id / 32] & mask) return false;
    bits[id / 32] |= mask;
    return true;
  }
};

// The name buffer of the step in progress: given back by the walk after
// each step, or by get_book_list when a Lua error cut the walk short.
struct book_walk {
  char *name;
};

// Protected: builds and returns the book list.  Table building can raise
// (memory), hence the name buffer lives in the walk state, not here.
int list_books(lua_State *L, void *context) {
  auto *walk = static_cast<book_walk *>(context);
  lua_newtable(L);  // list
  lua_Integer position = 1;
  visited_books visited;
  int32_t book = 0;
  while (visited.enter(book)) {
    int32_t next = -1;
    int32_t modified = 0;
    walk->name = nullptr;
    if (pb_get_phonebook_name_modtime(book, &walk->name, &next, &modified) != 0) {
      walk->name = nullptr;  // a failed step hands nothing out
      break;
    }
    if (is_user_book(book)) {  // only user books are listed
      lua_createtable(L, 0, 3);                           // list, record
      lua_pushinteger(L, book);                           // list, record, id
      lua_setfield(L, -2, "id");                          // list, record
      lua_pushstring(L, walk->name ? walk->name : "");    // list, record, name
      lua_setfield(L, -2, "name");                        // list, record
      lua_pushinteger(L, modified);                       // list, record, modified
      lua_setfield(L, -2, "modified");                    // list, record
      lua_rawseti(L, -2, static_cast<int>(position++));  // list
    }
    if (walk->name) {
      pb_free_buffer(walk->name);
      walk->name = nullptr;
    }
    if (next == -1) break;
    book = next;
  }
  return 1;
}

void release_book_walk(void *context) {
  auto *walk = static_cast<book_walk *>(context);
  if (walk->name) pb_free_buffer(walk->name);
  walk->name = nullptr;
}

const protected_work book_list_read = {list_books, release_book_walk};

struct book_creation {
  const char *name;
  int32_t copy_source;
  int32_t new_book;
};

// A book the copy failed to fill is removed again: the caller learns of the
// failure, gets no id, and could not remove it.
int create_and_fill(lua_State *, void *context) {
  auto *creation = static_cast<book_creation *>(context);
  int32_t result = pb_create_new_book(creation->name, &creation->new_book);
  if (result == 0 && creation->copy_source >= 0) {
    result = pb_copy_book(creation->copy_source, creation->new_book);
    if (result != 0) pb_delete_phonebook(creation->new_book);
  }
  return result;
}

struct book_change {
  int32_t book;
  const char *name;
};

int delete_one_book(lua_State *, void *context) {
  pb_delete_phonebook(static_cast<book_change *>(context)->book);
  return 0;  // nothing is reported either way
}

int rename_book(lua_State *, void *context) {
  const auto *change = static_cast<book_change *>(context);
  return pb_set_phonebook_name(change->book, change->name);
}

const protected_work book_creation_work = {create_and_fill, nullptr};
const protected_work book_deletion_work = {delete_one_book, nullptr};
const protected_work book_renaming_work = {rename_book, nullptr};

}  // namespace

int get_book_list(lua_State *L) {
  book_walk walk{nullptr};
  return run_protected_read(L, book_list_read, &walk, no_input, 1);
}

int create_book(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  book_creation creation{name, check_int32(L, 2), -1};
  int32_t result = argument_error_code;
  // The store takes the name as C text: a name that starts with NUL is
  // empty to it as well.
  if (name[0] != '\0') result = run_changing_call(L, book_creation_work, &creation, no_input);
  // The id only goes with success (a failing pb_unlock included).
  lua_pushinteger(L, result);
  lua_pushinteger(L, result == 0 ? creation.new_book : -1);
  return 2;
}

int delete_book(lua_State *L) {
  book_change change{check_int32(L, 1), nullptr};
  if (is_user_book(change.book)) run_changing_call(L, book_deletion_work, &change, no_input);
  return 0;
}

int set_book_name(lua_State *L) {
  if (lua_gettop(L) < 2) {
    lua_pushinteger(L, argument_error_code);
    return 1;
  }
  const int32_t book = check_int32(L, 1);
  book_change change{book, luaL_checkstring(L, 2)};
  lua_pushinteger(L, run_changing_call(L, book_renaming_work, &change, no_input));
  return 1;
}
