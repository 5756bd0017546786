/*
 * The interpreter's integer test.  The device's interpreter provides
 * lua_isinteger; the stock Lua 5.1 has none, so the module carries this
 * one (hidden, not exported).
 *
 * Accepted: a value of type number that is finite, has a whole value and
 * lies from -2147483648 to 4294967295, the signed and the unsigned range of
 * a 32-bit unique id.  Rejected: everything else, numeric strings included
 * (a list of unique ids holds numbers), fractions, NaN and infinities, and
 * numbers no 32-bit id can have.
 */
#ifndef PBL_LUA_ISINTEGER_H
#define PBL_LUA_ISINTEGER_H

#include <lua.hpp>

extern "C" int lua_isinteger(lua_State *L, int index);

#endif
