// Running Lua work while a resource is held.
//
// Lua 5.1 raises errors with longjmp, and almost every API call can raise
// (memory errors, metamethods of tables a script handed in).  Whatever holds
// a store buffer, a tree or the store lock must therefore not call Lua
// directly: it runs that work protected, gives everything back, and only
// then raises the error again.
//
// Protected work receives its C state as context.  Its Lua input, a copy of
// one value of the calling function's stack (nil when there is none), sits
// at protected_input_index; it returns the number of results it pushed.
// The release function gives back whatever the work obtained, however the
// work ended; it never calls Lua.
#ifndef PBL_LUA_PROTECTED_CALL_H
#define PBL_LUA_PROTECTED_CALL_H

#include <lua.hpp>

inline constexpr int protected_input_index = 2;
// The input index of work that takes no Lua input.
inline constexpr int no_input = 0;

struct protected_work {
  int (*run)(lua_State *L, void *context);
  void (*release)(void *context);  // may be null
  // Changing calls only: reads what run needs from the input, protected,
  // before the store lock is taken.  May be null.
  void (*read_input)(lua_State *L, void *context) = nullptr;
};

// The shape of a read: runs work protected with context and the value at
// input_index, then its release, then raises the error again or leaves
// nresults results on the stack.  Returns nresults.
int run_protected_read(lua_State *L, const protected_work &work, void *context,
                       int input_index, int nresults);

// The two halves of run_protected_read, for callers that take something
// between them (the store lock).  push_protected may raise (memory, stack
// room); nothing may be held yet.  call_protected never raises: it returns
// lua_pcall's status and leaves the results, or the error value, on the
// stack.  The work record must outlive call_protected.
struct protected_record {
  const protected_work *work;
  void *context;
};
void push_protected(lua_State *L, protected_record *record, int input_index);
int call_protected(lua_State *L, int nresults);

#endif
