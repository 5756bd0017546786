#include "uid_list.h"

#include <cstdio>

#include "arguments.h"
#include "protected_call.h"
#include "lua_isinteger.h"
#include "phonebook.h"

namespace {

// The state of one walk, shared between the caller (which holds the lock)
// and the protected part (which reads the list).
struct uid_walk {
  size_t length;
  uid_item_work work;
  void *work_context;
  int32_t result;
};

// Protected: the list is upvalue 1, the walk state argument 1.  The stack
// holds at most the state and one item; no item is on it while the store
// work runs, so nothing the store hands out is held across a Lua call.
int walk_items(lua_State *L) {
  auto *walk = static_cast<uid_walk *>(protected_context(L));
  for (size_t i = 1; i <= walk->length; ++i) {
    lua_pushinteger(L, static_cast<lua_Integer>(i));
    lua_gettable(L, lua_upvalueindex(1));  // may run __index and raise
    if (!lua_isinteger(L, -1)) {  // a hole (nil), a table, a string, ...
      lua_pop(L, 1);
      walk->result = argument_error_code;
      return 0;
    }
    const int32_t uid = number_to_int32(lua_tonumber(L, -1));
    lua_pop(L, 1);
    char text[uid_text_size];
    format_uid_text(uid, text);
    const int32_t result = walk->work(walk->work_context, text);
    if (result != 0) {
      walk->result = result;
      return 0;
    }
  }
  return 0;
}

}  // namespace

void format_uid_text(int32_t uid, char (&text)[uid_text_size]) {
  std::snprintf(text, uid_text_size, "%d", static_cast<int>(uid));
  text[uid_text_size - 1] = '\0';
}

int walk_uid_list(lua_State *L, uid_item_work work, void *context) {
  if (!lua_istable(L, 1)) {
    lua_pushinteger(L, argument_error_code);
    return 1;
  }
  uid_walk walk{lua_objlen(L, 1), work, context, 0};

  // Everything that can raise before the lock: room on the stack and the
  // closure that carries the list into the protected call.
  luaL_checkstack(L, 3, nullptr);
  lua_pushvalue(L, 1);
  lua_pushcclosure(L, walk_items, 1);

  const int32_t locked = pb_lock();
  if (locked != 0) {
    lua_pop(L, 1);
    lua_pushinteger(L, locked);
    return 1;
  }
  const int status = run_protected(L, &walk, 0);
  pb_unlock();
  if (status != 0) return lua_error(L);
  lua_pushinteger(L, walk.result);
  return 1;
}
