#include "lua/arguments.h"

#include <cmath>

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

bool is_int32_integer(lua_State *L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const double value = static_cast<double>(lua_tonumber(L, index));
  if (!std::isfinite(value) || std::trunc(value) != value) return false;
  return value >= -2147483648.0 && value <= 4294967295.0;
}
