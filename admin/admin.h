// Book and entry administration: the book list, creating, renaming and
// deleting books, deleting entries, and copying and moving entries between
// books by unique id.
//
// Every changing function takes the store lock once per call, after all of
// its arguments are read, and releases it on every path on which pb_lock
// succeeded.  Lua is never called directly while the lock or a store buffer
// is held: the parts that read a script's list or build Lua tables with a
// buffer in hand run protected, and an error is raised again only once
// everything is given back.
#ifndef PBL_ADMIN_H
#define PBL_ADMIN_H

#include <lua.hpp>

// Books.
// get_book_list() -> {{id=, name=, modified=}, ...}
int get_book_list(lua_State *L);
// create_book(name, copy_source) -> result code, new book (-1 unless 0)
int create_book(lua_State *L);
// delete_book(book) -> nothing
int delete_book(lua_State *L);
// set_book_name(book, name) -> result code
int set_book_name(lua_State *L);

// Entry deletion.
// delete_entry(index [, book]) -> result code
int delete_entry(lua_State *L);
// delete_entry_by_uid(uid [, book]) -> result code
int delete_entry_by_uid(lua_State *L);
// delete_entries_by_uid(uid_list [, book]) -> result code
int delete_entries_by_uid(lua_State *L);

// Entry transfer.
// copy_entries_by_uid(uid_list, target [, source]) -> result code
int copy_entries_by_uid(lua_State *L);
// move_entries_by_uid(uid_list, target [, source]) -> result code
int move_entries_by_uid(lua_State *L);

#endif
