#include "lua/protected_call.h"

namespace {

// The function lua_pcall runs: record at 1, input at 2.
int run_recorded_work(lua_State *L) {
  const auto *record = static_cast<const protected_record *>(lua_touserdata(L, 1));
  return record->work->run(L, record->context);
}

void release_work(const protected_work &work, void *context) {
  if (work.release) work.release(context);
}

}  // namespace

void push_protected(lua_State *L, protected_record *record, int input_index) {
  if (input_index < 0) input_index = lua_gettop(L) + input_index + 1;
  // Room for the function, its two arguments and the results of lua_pcall.
  luaL_checkstack(L, 4, nullptr);
  lua_pushcfunction(L, run_recorded_work);  // ..., work
  lua_pushlightuserdata(L, record);         // ..., work, record
  if (input_index == no_input)
    lua_pushnil(L);                         // ..., work, record, nil
  else
    lua_pushvalue(L, input_index);          // ..., work, record, input
}

int call_protected(lua_State *L, int nresults) { return lua_pcall(L, 2, nresults, 0); }

int run_protected_read(lua_State *L, const protected_work &work, void *context,
                       int input_index, int nresults) {
  protected_record record{&work, context};
  push_protected(L, &record, input_index);
  const int status = call_protected(L, nresults);
  release_work(work, context);
  if (status != 0) return lua_error(L);
  return nresults;
}
