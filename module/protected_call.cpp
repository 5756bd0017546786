#include "protected_call.h"

void prepare_protected(lua_State *L, lua_CFunction work) {
  // Room for the function, its context and the results of lua_pcall.
  luaL_checkstack(L, 3, nullptr);
  lua_pushcfunction(L, work);
}

int run_protected(lua_State *L, void *context, int nresults) {
  lua_pushlightuserdata(L, context);  // no allocation: the slot was checked
  return lua_pcall(L, 1, nresults, 0);
}

void *protected_context(lua_State *L) { return lua_touserdata(L, 1); }
