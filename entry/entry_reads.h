// Single-entry reads: one entry of a book, by entry index or by unique id,
// as an entry table.
//
// Every failure reads as an empty table: the store handing nothing out
// (nothing is given back then) or a document that does not load (its buffer
// is given back).  The table is built protected, so that a memory error
// during the build releases the tree and the buffer before it is raised
// again.  Argument errors are raised before the store is asked.
#ifndef PBL_ENTRY_ENTRY_READS_H
#define PBL_ENTRY_ENTRY_READS_H

#include <lua.hpp>

// Lua: read_entry(index [, book]) -> entry table or {}.
int read_entry(lua_State *L);
// Lua: read_entry_by_uid(uid [, book]) -> entry table without "idx", or {}.
int read_entry_by_uid(lua_State *L);

#endif
