// Argument conventions shared by every Lua function of the module.
//
// Integers are read like luaL_checkinteger (numbers and numeric strings,
// truncated toward zero; anything else raises the interpreter's argument
// error) and then brought to 32 bits: whole values from -2^31 to 2^32 - 1
// keep their 32-bit pattern (4294967295 is -1), values beyond saturate.
//
// All of these may raise an interpreter error: call them before anything is
// held that would need releasing.
#ifndef PBL_ARGUMENTS_H
#define PBL_ARGUMENTS_H

#include <cstdint>

#include <lua.hpp>

// The result code of an argument the module rejects without raising.
inline constexpr int32_t argument_error_code = 10;

// A Lua number as a 32-bit integer (see above); NaN gives 0.
int32_t number_to_int32(lua_Number value);

int32_t check_int32(lua_State *L, int position);
const char *check_string(lua_State *L, int position, size_t *length);

bool has_fewer_arguments(lua_State *L, int count);

// The optional book argument at position: the selected book when the call
// has fewer arguments, otherwise the argument (an explicit nil raises).
int32_t resolve_book_argument(lua_State *L, int position);

// Drops every argument after the first.
void keep_first_argument(lua_State *L);

#endif
