#include "lua/changing_call.h"

#include "store/phonebook.h"

namespace {

struct changing_call {
  const protected_work *work;
  void *context;
  bool locked;     // pb_lock returned 0: pb_unlock is owed
  int32_t result;
};

// Protected: reads the work's input, takes the lock (which never calls Lua)
// and runs the work with it held.  The result code goes to the call,
// nothing to the stack.
int run_locked_work(lua_State *L, void *context) {
  auto *call = static_cast<changing_call *>(context);
  if (call->work->read_input) call->work->read_input(L, call->context);
  call->result = pb_lock();
  if (call->result != 0) return 0;
  call->locked = true;
  call->result = static_cast<int32_t>(call->work->run(L, call->context));
  return 0;
}

const protected_work locked_work = {run_locked_work, nullptr};

}  // namespace

int32_t run_changing_call(lua_State *L, const protected_work &work, void *context,
                          int input_index) {
  changing_call call{&work, context, false, 0};
  protected_record record{&locked_work, &call};
  push_protected(L, &record, input_index);
  const int status = call_protected(L, 0);
  if (work.release) work.release(context);
  const int32_t unlocked = call.locked ? pb_unlock() : 0;
  if (status != 0) lua_error(L);
  // The first failure is the result; a change that succeeded counts only
  // when the store kept it.
  return call.result != 0 ? call.result : unlocked;
}
