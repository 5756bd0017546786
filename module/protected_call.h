// Running Lua work while a resource is held.
//
// Lua 5.1 raises errors with longjmp, and almost every API call can raise
// (memory errors, metamethods of tables a script handed in).  Whatever holds
// a store buffer, a tree or the store lock must therefore not call Lua
// directly.  The pattern:
//
//   prepare_protected(L, work);          // may raise: nothing held yet
//   ... obtain the resources ...
//   int status = run_protected(L, &context, 1);   // never raises
//   ... release every resource ...
//   if (status != 0) return lua_error(L);          // re-raise
//
// work receives &context as a light userdata at index 1.  On success its
// nresults results are on the stack; on failure the error value is.
#ifndef PBL_PROTECTED_CALL_H
#define PBL_PROTECTED_CALL_H

#include <lua.hpp>

void prepare_protected(lua_State *L, lua_CFunction work);
int run_protected(lua_State *L, void *context, int nresults);
// The context handed to a protected work function.
void *protected_context(lua_State *L);

#endif
