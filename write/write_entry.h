// write_entry: the one way the module changes an entry's content.
//
// Under one hold of the store lock the entry named by the table's "uid" or
// "idx" (or the store's document for a new entry) is read and loaded, the
// table's "emails" and "numbers" are merged into its services / telephony
// elements by sub-element id, the tree is serialised, the name, ring tone,
// category, image and door intercom settings go through the store's
// setters, and the document is written back once it is known to load again.
//
// Result codes: 10 when argument 1 is not a table; 11 when nothing was
// written because a document did not load, did not serialise or was left
// missing by a setter, or a text of the table could not be loaded back
// safely; otherwise the result of pb_lock, of the read, of the first name,
// ring tone, category or image setter that failed, of the write-back, or
// of pb_unlock when all else succeeded (the door intercom setters' results
// are not looked at).
#ifndef PBL_WRITE_ENTRY_H
#define PBL_WRITE_ENTRY_H

#include <lua.hpp>

// Lua: write_entry(entry_table [, book]) -> result code.
int write_entry(lua_State *L);

#endif
