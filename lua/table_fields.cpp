/*
 * Reads a table field as text, strings only.
 */
#include "lua/table_fields.h"

const char *push_string_field(lua_State *L, int index, const char *field) {
  lua_getfield(L, index, field);
  // lua_tostring alone would accept numbers too; the text lives while its value stays referenced.
  return lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
}
