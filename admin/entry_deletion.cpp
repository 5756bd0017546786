// Deleting entries: by index, by unique id, and a whole uid list under one
// hold of the store lock.
#include "admin/admin.h"
#include "admin/uid_list.h"
#include "entry/decimal.h"
#include "lua/arguments.h"
#include "lua/changing_call.h"
#include "selection/book_argument.h"
#include "store/phonebook.h"

namespace {

// The context of all three deletions. Each caller sets the book and, at most, the one other field
// its worker reads; the list deletion sets the book alone, because each uid reaches delete_listed
// as an argument. Fields left unset are zero.
struct deletion {
  int32_t book;
  int32_t index;        // delete_entry
  decimal_text uid;     // delete_entry_by_uid
};

int delete_by_index(lua_State *, void *context) {
  const auto *d = static_cast<const deletion *>(context);
  return pb_delete_entry(d->book, d->index);
}

int delete_by_uid(lua_State *, void *context) {
  const auto *d = static_cast<const deletion *>(context);
  return pb_delete_entry_by_unique_id(d->book, d->uid);
}

const protected_work index_deletion = {delete_by_index, nullptr};
const protected_work uid_deletion = {delete_by_uid, nullptr};

int32_t delete_listed(void *context, const char *uid_text) {
  return pb_delete_entry_by_unique_id(static_cast<const deletion *>(context)->book, uid_text);
}

}  // namespace

int delete_entry(lua_State *L) {
  deletion context{};
  context.index = check_int32(L, 1);
  context.book = resolve_book_argument(L, 2);
  lua_pushinteger(L, run_changing_call(L, index_deletion, &context, no_input));
  return 1;
}

int delete_entry_by_uid(lua_State *L) {
  deletion context{};
  format_signed_decimal(check_int32(L, 1), context.uid);
  context.book = resolve_book_argument(L, 2);
  lua_pushinteger(L, run_changing_call(L, uid_deletion, &context, no_input));
  return 1;
}

int delete_entries_by_uid(lua_State *L) {
  deletion context{};
  // The book has to be resolved before lua_settop drops index 2. The cut leaves the list as the
  // only stack value, which the walk passes on as its one input; a missing list becomes nil there
  // and is refused as not a table.
  context.book = resolve_book_argument(L, 2);
  lua_settop(L, 1);
  return walk_uid_list(L, delete_listed, &context);
}
