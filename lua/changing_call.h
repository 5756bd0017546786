// The one shape of every function that changes the store.
//
// The function first reads and checks its arguments (every argument error
// comes before the first store call), then hands its store work to
// run_changing_call, which
//   1. prepares the protected call (may raise: nothing is held yet),
//   2. inside it runs the work's read_input, if any, then takes the store
//      lock; when pb_lock fails its result is the call's and the work does
//      not run,
//   3. runs the work with the lock held (its run returns the result code),
//   4. after the protected call runs the work's release, then releases the
//      lock if it was taken, exactly once,
//   5. raises the work's error again, or returns the result code for the
//      function to push: the work's, or pb_unlock's when the work succeeded
//      and pb_unlock failed (a store that commits the hold there has then
//      not kept the change).
#ifndef PBL_LUA_CHANGING_CALL_H
#define PBL_LUA_CHANGING_CALL_H

#include <cstdint>

#include <lua.hpp>

#include "lua/protected_call.h"

// The result code of a change the module did not make because an entry's
// document could not be had, loaded or produced.
inline constexpr int32_t document_unusable_code = 11;

int32_t run_changing_call(lua_State *L, const protected_work &work, void *context,
                          int input_index);

#endif
