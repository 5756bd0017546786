// The SQLite store of a benchmark program that drives the module through
// Lua: a private IPC namespace (the selection area has a fixed key), a
// database in a temporary folder named by PHONEBOOK_DB, and an interpreter
// with the built module loaded as the global `pb`.
#ifndef BENCH_SCRATCH_STORE_H
#define BENCH_SCRATCH_STORE_H

#include <string>

#include <lua.hpp>

// Sets the store up for a program named name; exits with a message when
// that fails.  Returns the interpreter.
lua_State *open_scratch_store(const char *name);
// Closes the interpreter and removes the database and its folder.
void close_scratch_store(lua_State *L);

#endif
