// Reading the fields of a script's tables.  Reading a field can run a
// metamethod and raise: call these only where nothing is held, or inside a
// protected call.
#ifndef PBL_LUA_TABLE_FIELDS_H
#define PBL_LUA_TABLE_FIELDS_H

#include <lua.hpp>

// Pushes field of the table at index; returns its text when it is a string,
// else null (the pushed value is there to pop either way).
const char *push_string_field(lua_State *L, int index, const char *field);

#endif
