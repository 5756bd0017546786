// The walk over a script's list of unique ids that deletion, copy and move
// share.
//
// The walk visits items 1 to #list of the table at stack index 1, in order,
// under one hold of the store lock (lua/changing_call.h), and stops at the
// first item that is not an integer (result 10) or whose store work fails
// (that result).  Work done before the stop stays done.  The items are read
// with lua_gettable, which can run a script's __index metamethod and raise;
// the error is raised again once the lock is released.
#ifndef PBL_ADMIN_UID_LIST_H
#define PBL_ADMIN_UID_LIST_H

#include <cstdint>

#include <lua.hpp>

// The store work for one item, done with the lock held: uid_text is the
// "%d" text of the item.  Returns 0 to go on or the store result that
// stops the walk.  It must not call Lua and must give back every buffer it
// obtained before it returns.
using uid_item_work = int32_t (*)(void *context, const char *uid_text);

// Runs the walk over the list at index 1 and pushes the result code: 10
// without taking the lock when index 1 is not a table, pb_lock's result when
// that fails, else 0 or the result that stopped the walk.  Returns the
// number of results (1).
int walk_uid_list(lua_State *L, uid_item_work work, void *context);

// The same walk's checks without the store: pushes 10 when index 1 is not a
// table or an item is not an integer, else 0.  The store lock is not taken.
// Returns the number of results (1).
int check_uid_list(lua_State *L);

#endif
