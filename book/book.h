// Book reading and the code indexes.
//
// read_book and read_internal_numbers_book return a whole book as a list of
// entry tables, in store order (direct mode) or through the process-wide
// sorted entry list (sortlist.h).  get_all_quickdials and
// get_all_vanity_codes scan the selected book for the codes its numbers
// use; find_free_quickdial asks the store for a free quickdial index.
//
// Trees are held while Lua tables are built, so that work runs protected:
// on a Lua error every tree is released, the sorted list is left empty and
// the error is raised again.
#ifndef PBL_BOOK_BOOK_H
#define PBL_BOOK_BOOK_H

#include <lua.hpp>

// Lua: read_book(flag, limit, sort_mode [, book]) -> list of entry tables.
int read_book(lua_State *L);
// Lua: read_internal_numbers_book(limit, sort_mode) -> list of entry tables.
int read_internal_numbers_book(lua_State *L);

// Lua: get_all_quickdials() -> set of the quickdial texts in use.
int get_all_quickdials(lua_State *L);
// Lua: get_all_vanity_codes() -> set of the keypad digits of the vanity codes.
int get_all_vanity_codes(lua_State *L);
// Lua: find_free_quickdial() -> the store's free quickdial index, or -1.
int find_free_quickdial(lua_State *L);

#endif
