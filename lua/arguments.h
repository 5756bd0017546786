// Reading the arguments of the module's Lua functions.
//
// Integers are read like luaL_checkinteger (numbers and numeric strings,
// truncated toward zero; anything else raises the interpreter's argument
// error) and then brought to 32 bits: whole values from -2^31 to 2^32 - 1
// keep their 32-bit pattern (4294967295 is -1), values beyond saturate.
#ifndef PBL_LUA_ARGUMENTS_H
#define PBL_LUA_ARGUMENTS_H

#include <cstdint>

#include <lua.hpp>

// The result code of an argument the module rejects without raising.
inline constexpr int32_t argument_error_code = 10;

// A Lua number as a 32-bit integer (see above); NaN gives 0.  Never raises.
int32_t number_to_int32(lua_Number value);

// The argument at position as a 32-bit integer; raises the argument error.
int32_t check_int32(lua_State *L, int position);

// Whether the value at index is a number (numeric strings do not count)
// with a whole value from -2147483648 to 4294967295, the signed and the
// unsigned range of a 32-bit id.  Never raises.
bool is_int32_integer(lua_State *L, int index);

#endif
