// The book list and the book-level changes: create (empty or as a copy),
// rename, delete.
#include <cstdint>

#include "admin.h"
#include "arguments.h"
#include "phonebook.h"
#include "protected_call.h"

namespace {

// Books 0 to 254 are listed and can be deleted; 255 (the internal numbers
// book) and above, negative ids taken as unsigned, cannot.
constexpr uint32_t first_unlisted_book = 255;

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
int list_books(lua_State *L) {
  auto *walk = static_cast<book_walk *>(protected_context(L));
  lua_newtable(L);  // ctx list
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
    if (static_cast<uint32_t>(book) < first_unlisted_book) {
      lua_createtable(L, 0, 3);  // ctx list record
      lua_pushinteger(L, book);
      lua_setfield(L, -2, "id");
      lua_pushstring(L, walk->name ? walk->name : "");
      lua_setfield(L, -2, "name");
      lua_pushinteger(L, modified);
      lua_setfield(L, -2, "modified");
      lua_rawseti(L, -2, static_cast<int>(position++));  // ctx list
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

}  // namespace

int get_book_list(lua_State *L) {
  book_walk walk{nullptr};
  prepare_protected(L, list_books);
  const int status = run_protected(L, &walk, 1);
  if (walk.name) pb_free_buffer(walk.name);
  if (status != 0) return lua_error(L);
  return 1;
}

int create_book(lua_State *L) {
  size_t length = 0;
  const char *name = check_string(L, 1, &length);
  const int32_t copy_source = check_int32(L, 2);
  int32_t new_book = -1;
  int32_t result = argument_error_code;
  // The store takes the name as C text: a name that starts with NUL is
  // empty to it as well.
  if (name[0] != '\0') {
    result = pb_lock();
    if (result == 0) {
      result = pb_create_new_book(name, &new_book);
      if (result != 0) {
        new_book = -1;
      } else if (copy_source >= 0) {
        result = pb_copy_book(copy_source, new_book);
        // The new book stays, partly filled perhaps; the caller learns of
        // the failure and gets no id.
        if (result != 0) new_book = -1;
      }
      pb_unlock();
    }
  }
  lua_pushinteger(L, result);
  lua_pushinteger(L, new_book);
  return 2;
}

int delete_book(lua_State *L) {
  const int32_t book = check_int32(L, 1);
  if (static_cast<uint32_t>(book) >= first_unlisted_book) return 0;
  if (pb_lock() != 0) return 0;
  pb_delete_phonebook(book);  // nothing is reported either way
  pb_unlock();
  return 0;
}

int set_book_name(lua_State *L) {
  if (has_fewer_arguments(L, 2)) {
    lua_pushinteger(L, argument_error_code);
    return 1;
  }
  const int32_t book = check_int32(L, 1);
  size_t length = 0;
  const char *name = check_string(L, 2, &length);
  int32_t result = pb_lock();
  if (result == 0) {
    result = pb_set_phonebook_name(book, name);
    pb_unlock();
  }
  lua_pushinteger(L, result);
  return 1;
}
