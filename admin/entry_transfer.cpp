// Copying and moving entries between books by unique id.  The entry
// document travels unchanged: read from the source, written to the target
// as a new entry, given back; a move then deletes the source entry, so an
// entry whose copy was not written is never deleted.
#include "admin/admin.h"
#include "admin/uid_list.h"
#include "lua/arguments.h"
#include "lua/changing_call.h"
#include "selection/book_argument.h"
#include "store/phonebook.h"

namespace {

struct transfer {
  int32_t target_book;
  int32_t source_book;
  bool move;
};

// One item, under the lock.  The document lives only inside this function:
// no Lua call happens while it is held.
int32_t transfer_one(void *context, const char *uid_text) {
  const auto *t = static_cast<const transfer *>(context);
  int32_t target_index = -1;  // -1: add as a new entry, for every write
  char *document = nullptr;
  int32_t result = pb_read_entry_by_unique_id(t->source_book, uid_text, &document);
  if (result != 0) return result;
  if (!document) return document_unusable_code;  // success, but nothing to copy
  result = pb_write_entry(t->target_book, &target_index, document);
  pb_free_buffer(document);
  if (result != 0) return result;
  if (!t->move) return 0;
  return pb_delete_entry_by_unique_id(t->source_book, uid_text);
}

int transfer_entries(lua_State *L, bool move) {
  if (lua_gettop(L) < 2) {
    lua_pushinteger(L, argument_error_code);
    return 1;
  }
  const int32_t target_book = check_int32(L, 2);
  const int32_t source_book = resolve_book_argument(L, 3);
  lua_settop(L, 1);
  // A move into the book it comes from would only renumber the entries and
  // give them new unique ids: its list is checked as any other, and the
  // store is not asked.
  if (move && target_book == source_book) return check_uid_list(L);
  transfer context{target_book, source_book, move};
  return walk_uid_list(L, transfer_one, &context);
}

}  // namespace

int copy_entries_by_uid(lua_State *L) { return transfer_entries(L, false); }

int move_entries_by_uid(lua_State *L) { return transfer_entries(L, true); }
