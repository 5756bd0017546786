#include "lua_isinteger.h"

#include <cmath>

extern "C" int lua_isinteger(lua_State *L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return 0;
  // Every lua_Number, float or double, is exact as a double.
  const double value = static_cast<double>(lua_tonumber(L, index));
  if (!std::isfinite(value) || std::trunc(value) != value) return 0;
  return value >= -2147483648.0 && value <= 4294967295.0;
}
