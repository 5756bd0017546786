// Deleting entries: by index, by unique id, and a whole uid list under one
// hold of the store lock.
#include "admin.h"
#include "arguments.h"
#include "phonebook.h"
#include "uid_list.h"

namespace {

struct deletion {
  int32_t book;
};

int32_t delete_one(void *context, const char *uid_text) {
  return pb_delete_entry_by_unique_id(static_cast<deletion *>(context)->book, uid_text);
}

}  // namespace

int delete_entry(lua_State *L) {
  const int32_t index = check_int32(L, 1);
  const int32_t book = resolve_book_argument(L, 2);
  int32_t result = pb_lock();
  if (result == 0) {
    result = pb_delete_entry(book, index);
    pb_unlock();
  }
  lua_pushinteger(L, result);
  return 1;
}

int delete_entry_by_uid(lua_State *L) {
  const int32_t uid = check_int32(L, 1);
  const int32_t book = resolve_book_argument(L, 2);
  int32_t result = pb_lock();
  if (result == 0) {
    char text[uid_text_size];
    format_uid_text(uid, text);
    result = pb_delete_entry_by_unique_id(book, text);
    pb_unlock();
  }
  lua_pushinteger(L, result);
  return 1;
}

int delete_entries_by_uid(lua_State *L) {
  deletion context{resolve_book_argument(L, 2)};
  keep_first_argument(L);
  return walk_uid_list(L, delete_one, &context);
}
