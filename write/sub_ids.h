// Sub-element ids of an entry document.
//
// The number and email elements of an entry carry an "id" attribute, an
// unsigned decimal unique within the entry; their containers (telephony,
// services) carry "nid", the next free id.  get_next_free_sub_id and
// find_sub_node_with_id are exported (api/libphonebooklua.h) and never call Lua;
// get_table_id reads a record's id from the Lua stack and may raise
// (metamethods, memory errors): call it only where nothing is held, or
// inside a protected call.
#ifndef PBL_WRITE_SUB_IDS_H
#define PBL_WRITE_SUB_IDS_H

#include <cstdint>

#include <lua.hpp>

#include "api/libphonebooklua.h"

// 1 when the table on top of the stack has a field "id" whose value is a
// number (strings of digits do not count); the value, as a 32-bit integer,
// goes to *id when id is not null.  0 otherwise, *id untouched.  The stack
// is left as it was.
int get_table_id(lua_State *L, int32_t *id);

#endif
