// The cross-process store lock: an open-file-description lock (fcntl
// F_OFD_SETLK) on byte 0 of the lock file beside the database.  The kernel
// drops it when the last descriptor of its open file goes, so a holder that
// dies, however it dies, leaves it free; a forked child lets go of its copy
// of the descriptor at once (see connections.cpp).
//
// Waiting.  A waiter first takes a turnstile, byte 1 of the same file,
// then the lock, then lets the turnstile go.  A holder that releases the
// lock and wants it again must pass the turnstile, which a waiter holds, so
// the lock goes to a waiter instead of back to a steady writer.  This is no
// queue: among several waiting processes the turnstile goes to whichever
// polls first after it comes free, so a waiter can be passed over until its
// deadline (store_lock_bench reports the worst wait with three waiters).
// Both waits poll at a short fixed interval until their common deadline:
// the kernel offers no blocking lock with a time limit, and a signal to cut
// a blocking wait short would belong to the host process, not to a library.
#ifndef PB_STORE_LOCK_H
#define PB_STORE_LOCK_H

#include <chrono>
#include <string>

#include "store_files.h"

namespace pbstore {

using deadline_type = std::chrono::steady_clock::time_point;

class file_lock {
 public:
  // Opens (makes when missing) the lock file under the ownership rules.
  file_lock(const std::string &path, const access_policy &policy);
  file_lock(const file_lock &) = delete;
  file_lock &operator=(const file_lock &) = delete;
  ~file_lock();
  // Queues for the lock until the deadline; false when it stayed taken.
  bool acquire(deadline_type deadline);
  bool acquire_within(int timeout_ms);
  void release();
  // In a forked child: closes the inherited descriptor without unlocking,
  // as the lock it may hold belongs to the parent.
  void forget_in_child();

 private:
  bool wait_for_byte(int byte, deadline_type deadline);
  void unlock_byte(int byte);
  int fd_ = -1;
};

}  // namespace pbstore

#endif
