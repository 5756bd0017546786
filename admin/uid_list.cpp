#include "admin/uid_list.h"

#include <cstddef>

#include "entry/decimal.h"
#include "lua/arguments.h"
#include "lua/changing_call.h"

namespace {

// The state of one walk.
struct uid_walk {
  size_t length;
  uid_item_work work;
  void *work_context;
};

// Reads item i of the list at list_index into uid; false when it is not an
// integer (a hole, a table, a string, ...).  Leaves the stack as it was.
bool read_item(lua_State *L, int list_index, size_t i, int32_t *uid) {
  lua_pushinteger(L, static_cast<lua_Integer>(i));
  lua_gettable(L, list_index);  // item; may run __index and raise
  const bool usable = is_int32_integer(L, -1);
  if (usable) *uid = number_to_int32(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return usable;
}

// Under the lock, protected; the list is at protected_input_index.  No item
// is on the stack while the store work runs, so nothing the store hands out
// is held across a Lua call.
int walk_items(lua_State *L, void *context) {
  const auto *walk = static_cast<const uid_walk *>(context);
  for (size_t i = 1; i <= walk->length; ++i) {
    int32_t uid = 0;
    if (!read_item(L, protected_input_index, i, &uid)) return argument_error_code;
    decimal_text text;
    format_signed_decimal(uid, text);
    const int32_t result = walk->work(walk->work_context, text);
    if (result != 0) return result;
  }
  return 0;
}

const protected_work uid_list_walk = {walk_items, nullptr};

}  // namespace

int walk_uid_list(lua_State *L, uid_item_work work, void *context) {
  if (!lua_istable(L, 1)) {
    lua_pushinteger(L, argument_error_code);
    return 1;
  }
  uid_walk walk{lua_objlen(L, 1), work, context};
  lua_pushinteger(L, run_changing_call(L, uid_list_walk, &walk, 1));
  return 1;
}

int check_uid_list(lua_State *L) {
  int32_t result = lua_istable(L, 1) ? 0 : argument_error_code;
  const size_t length = result == 0 ? lua_objlen(L, 1) : 0;
  int32_t uid = 0;
  for (size_t i = 1; i <= length && result == 0; ++i)
    if (!read_item(L, 1, i, &uid)) result = argument_error_code;
  lua_pushinteger(L, result);
  return 1;
}
