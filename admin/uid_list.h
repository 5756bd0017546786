// Unique ids as the store takes them, and the walk over a script's list of
// unique ids that deletion, copy and move share.
//
// The walk visits items 1 to #list of the table at stack index 1, in order,
// under one hold of the store lock, and stops at the first item that is not
// an integer (result 10) or whose store work fails (that result).  Work done
// before the stop stays done.  The items are read with lua_gettable, which
// can run a script's __index metamethod and raise; that read runs in a
// protected call, the lock is released, and only then is the error raised
// again.
#ifndef PBL_UID_LIST_H
#define PBL_UID_LIST_H

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

inline constexpr size_t uid_text_size = 16;

// The uid text: "%d" of the id, always NUL-terminated.
void format_uid_text(int32_t uid, char (&text)[uid_text_size]);

// The store work for one item, done with the lock held.  Returns 0 to go on
// or the store result that stops the walk.  It must not call Lua and must
// give back every buffer it obtained before it returns.
using uid_item_work = int32_t (*)(void *context, const char *uid_text);

// Runs the walk over the list at index 1 and pushes the result code: 10
// without taking the lock when index 1 is not a table, pb_lock's result when
// that fails, else 0 or the result that stopped the walk.  Returns the
// number of results (1).  Raises only what the list's reads raised, after
// the lock is released.
int walk_uid_list(lua_State *L, uid_item_work work, void *context);

#endif
