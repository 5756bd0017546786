// Book and entry administration: the book list, creating, renaming and
// deleting books, deleting entries, and copying and moving entries between
// books by unique id.
//
// Every changing function reads its arguments first and then runs its store
// work through run_changing_call (lua/changing_call.h): the lock is taken
// once per call and released on every path on which pb_lock succeeded, and
// an error is raised again only once everything is given back.  The book
// list is built protected, so that its name buffer is given back too.
#ifndef PBL_ADMIN_ADMIN_H
#define PBL_ADMIN_ADMIN_H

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
