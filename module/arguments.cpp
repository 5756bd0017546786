#include "arguments.h"

#include <cmath>

#include "shared_selection.h"

int32_t number_to_int32(lua_Number number) {
  // Every lua_Number, float or double, is exact as a double; the range
  // tests come before any conversion to an integer type.
  const double value = static_cast<double>(number);
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole < -2147483648.0) return INT32_MIN;
  if (whole > 4294967295.0) return INT32_MAX;
  // Whole values of both 32-bit ranges keep their bit pattern.
  const int64_t wide = static_cast<int64_t>(whole);
  return static_cast<int32_t>(static_cast<uint32_t>(wide));
}

int32_t check_int32(lua_State *L, int position) {
  return number_to_int32(luaL_checknumber(L, position));
}

const char *check_string(lua_State *L, int position, size_t *length) {
  return luaL_checklstring(L, position, length);
}

bool has_fewer_arguments(lua_State *L, int count) {
  return lua_gettop(L) < count;
}

int32_t resolve_book_argument(lua_State *L, int position) {
  if (has_fewer_arguments(L, position)) return read_selected_book();
  return check_int32(L, position);
}

void keep_first_argument(lua_State *L) { lua_settop(L, 1); }
