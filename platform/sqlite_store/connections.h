// The store library's connections to the database and its lock holds: the
// thread model of the pb_* calls.
//
// Any thread may call the store.  One thread of a process at a time holds
// the store lock: pb_lock makes the calling thread the holder until it
// calls pb_unlock (pb_unlock on any other thread returns 5 and leaves the
// hold alone), and a change made without pb_lock holds it for that call.
// Threads that want the lock queue in the order they came, and only then
// wait for the lock file with the other processes (store_lock.h: no queue
// there); one deadline, PHONEBOOK_LOCK_TIMEOUT_MS after the call began,
// bounds both waits.
//
// Two connections per process.  The holder changes and reads through the
// writer connection, inside the hold's transaction, so it sees its own
// uncommitted changes.  Every other thread reads through the read
// connection, which sees only committed changes and never waits for a
// thread that holds or waits for the lock.  Neither connection crosses a
// fork into use: both are closed before it unless a thread holds the lock,
// whose writer stays open for it; a fork never waits for that hold.  A
// child lets go of what it inherited, and one that inherited an open
// writer cannot use the store (its calls give storage_error): SQLite's
// bookkeeping of that connection's locks would mislead new connections.
#ifndef PB_CONNECTIONS_H
#define PB_CONNECTIONS_H

#include <cstdint>
#include <memory>
#include <type_traits>

#include "store_db.h"

namespace pbstore {

// A reference to a callable, without allocation.
template <typename Signature>
class function_ref;

template <typename R, typename... A>
class function_ref<R(A...)> {
 public:
  template <typename F>
  function_ref(F &&f)  // NOLINT: implicit, like a function pointer
      : object_(const_cast<void *>(static_cast<const void *>(std::addressof(f)))),
        call_([](void *object, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F> *>(object))(static_cast<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(object_, static_cast<A>(a)...); }

 private:
  void *object_;
  R (*call_)(void *, A...);
};

using store_work = function_ref<int32_t(store_db &)>;

// Runs a read on this thread's connection (see above), after ending a walk
// on it (book_walk.h).  Throws what the work or the opening throws.
int32_t with_read_connection(store_work work);
// The same for a read that begins or continues a walk.
int32_t with_walk(store_work work);
// Runs a change: inside this thread's pb_lock hold as a savepoint of its
// transaction, else under a hold taken for this call alone, committed when
// the work returns 0.  lock_busy when the lock was not had in time.
int32_t with_change(store_work work);
// pb_lock: 0, or lock_busy (also when this thread holds it already).
int32_t hold_store_lock();
// pb_unlock: commits and ends this thread's hold; not_locked without one.
int32_t end_store_lock_hold();

}  // namespace pbstore

#endif
