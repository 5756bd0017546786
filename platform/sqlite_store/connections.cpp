#include "connections.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "book_walk.h"
#include "kept_tree.h"

namespace pbstore {
namespace {

using clock_type = std::chrono::steady_clock;

// A thread waiting for its turn to hold the store lock: a node of the
// queue on the waiting thread's stack.
struct waiter {
  waiter *next = nullptr;
};

struct process_state {
  // Guards the fields up to `writer`; held only for bookkeeping, never
  // across a wait for the lock file or a database call.
  std::mutex mutex;
  std::condition_variable turn_changed;
  pid_t pid = getpid();
  // A thread holds the store lock, or holds its turn and waits for the
  // lock file.
  bool held = false;
  // This process is a child forked while a hold was open: the store is not
  // to be used here (connections.h).
  bool forked_during_hold = false;
  waiter *first = nullptr;
  waiter *last = nullptr;
  // Used only by the thread that holds the turn, or under `mutex` while
  // none does.  transaction: the open transaction of a pb_lock hold.
  std::unique_ptr<store_db> writer;
  std::unique_ptr<sqlite::transaction> transaction;

  // Guards the read connection and the process it belongs to.
  std::mutex read_mutex;
  pid_t reader_pid = getpid();
  std::unique_ptr<store_db> reader;
};

// The process whose thread this is holds the store lock on it.
thread_local pid_t holding_in = 0;

process_state *existing_state = nullptr;

void close_before_fork();
void resume_in_parent();
void resume_in_child();

process_state &state() {
  // Never destroyed, as calls may come at exit; kept in the library's own
  // storage, so that it goes when the library is unloaded.
  alignas(process_state) static unsigned char storage[sizeof(process_state)];
  static process_state *s = [] {
    existing_state = new (storage) process_state;
    pbdoc::make_kept_tree();  // the handlers hold its mutex
    pthread_atfork(close_before_fork, resume_in_parent, resume_in_child);
    return existing_state;
  }();
  return *s;
}

// The state, the kept tree and the fork handlers exist from the moment the
// library is loaded: a fork while another thread is still making them would
// leave the child without the handlers' work, waiting for ever on the
// half-made state.
__attribute__((constructor)) void make_state_at_load() { (void)state(); }

bool this_thread_holds() { return holding_in != 0 && holding_in == getpid(); }

// A child of a fork: the parent's threads, hold and writer connection are
// not ours.  The writer is left unclosed (closing it would touch the
// parent's SQLite locks), except for the lock file's descriptor, which
// would otherwise keep the parent's lock alive after the parent ends.
// Any hold open at the fork makes the store unusable here, also one whose
// thread was still opening its writer: that thread may have been inside
// SQLite, holding SQLite's own mutexes and bookkeeping half-updated, which
// the child inherits as they were.
void forget_inherited(process_state &s) {
  if (s.held) s.forked_during_hold = true;
  if (s.writer) s.writer->forget_lock_in_child();
  (void)s.transaction.release();
  (void)s.writer.release();
  s.held = false;
  s.first = s.last = nullptr;
  s.pid = getpid();
}

// The fork handlers keep both mutexes locked across the fork, and after
// them the resolved-path cache's and the kept tree's, always in that order
// (a read resolves the path under read_mutex), so that the child inherits
// the bookkeeping between two updates and no mutex locked by a thread it
// does not have.  A connection must
// not cross a fork into use: SQLite's bookkeeping of the locks this process
// holds would go to the child, which holds none of them.  So both
// connections are closed before it, but the writer of an open hold, which
// its thread may be using; the fork does not wait for that hold, as the
// holder may itself wait for the forking thread.
void close_before_fork() {
  process_state &s = state();
  s.mutex.lock();  // unlocked by the handlers after the fork
  s.read_mutex.lock();
  if (s.reader_pid == getpid()) s.reader.reset();
  if (s.pid == getpid() && !s.held) s.writer.reset();
  lock_path_cache_for_fork();
  pbdoc::lock_kept_tree_for_fork();
}

void resume_in_parent() {
  process_state &s = state();
  pbdoc::unlock_kept_tree_after_fork();
  unlock_path_cache_after_fork();
  s.read_mutex.unlock();
  s.mutex.unlock();
}

void resume_in_child() {
  process_state &s = state();
  pbdoc::unlock_kept_tree_after_fork();
  unlock_path_cache_after_fork();
  s.reader_pid = getpid();
  (void)s.reader.release();
  s.read_mutex.unlock();
  if (s.pid != getpid()) forget_inherited(s);
  s.mutex.unlock();
  holding_in = 0;
}

// The library is unloaded with the module when a host closes its
// interpreter, and again at exit: the connections go with it (a hold of
// this thread ends as if the process had died).  A call in progress on
// another thread, a hold of another thread or a connection inherited from
// the parent of a fork is left alone.
__attribute__((destructor)) void close_at_unload() {
  if (!existing_state) return;
  process_state &s = *existing_state;
  std::unique_lock guard(s.mutex, std::try_to_lock);
  if (!guard.owns_lock() || s.pid != getpid() || (s.held && !this_thread_holds())) return;
  std::unique_lock read_guard(s.read_mutex, std::try_to_lock);
  if (!read_guard.owns_lock()) return;
  s.reader.reset();
  s.transaction.reset();
  s.writer.reset();
  s.held = false;
  holding_in = 0;
}

// Queue of the threads of this process that wait for their turn.
void enqueue(process_state &s, waiter *w) {
  if (s.last) s.last->next = w;
  else s.first = w;
  s.last = w;
}

void dequeue(process_state &s, waiter *w) {
  waiter **link = &s.first;
  waiter *previous = nullptr;
  while (*link && *link != w) {
    previous = *link;
    link = &(*link)->next;
  }
  if (!*link) return;
  *link = w->next;
  if (s.last == w) s.last = previous;
}

// Waits (mutex held through guard) until the lock is not held by another
// thread of this process and this thread is first in line; false when the
// deadline passed.
bool wait_for_turn(process_state &s, std::unique_lock<std::mutex> &guard,
                   clock_type::time_point deadline) {
  waiter me;
  enqueue(s, &me);
  const auto my_turn = [&] { return !s.held && s.first == &me; };
  const bool got = s.turn_changed.wait_until(guard, deadline, my_turn);
  dequeue(s, &me);
  if (got) s.held = true;
  // The next in line may be able to go now (or after this thread's hold).
  s.turn_changed.notify_all();
  return got;
}

void end_turn(process_state &s) {
  holding_in = 0;
  std::lock_guard guard(s.mutex);
  s.held = false;
  s.turn_changed.notify_all();
}

void refuse_after_fork_during_hold(const process_state &s) {
  if (s.forked_during_hold)
    throw store_error(storage_error, "forked while the store lock was held: not usable here");
}

// The writer connection to the database in use (this thread holds the turn).
store_db &writer(process_state &s) {
  refuse_after_fork_during_hold(s);
  const std::string path = database_path();
  if (s.writer && s.writer->path() != path) s.writer.reset();
  if (!s.writer) {
    s.writer = std::make_unique<store_db>(path, true);
    s.writer->walks().serve_directly();
  }
  if (s.writer->read_only()) throw store_error(storage_error, path + " is read-only");
  return *s.writer;
}

clock_type::time_point deadline_from_now() {
  return clock_type::now() + std::chrono::milliseconds(lock_timeout_ms());
}

// This thread's turn, then the lock file; on success this thread holds the
// store lock with the writer connection open.
int32_t begin_hold(process_state &s, clock_type::time_point deadline) {
  {
    std::unique_lock guard(s.mutex);
    if (s.pid != getpid()) forget_inherited(s);
    if (!wait_for_turn(s, guard, deadline)) return lock_busy;
  }
  try {
    if (!writer(s).lock().acquire(deadline)) {
      end_turn(s);
      return lock_busy;
    }
  } catch (...) {
    end_turn(s);
    throw;
  }
  holding_in = getpid();
  return ok;
}

// A change inside this thread's hold, in a savepoint of its own.
int32_t change_in_hold(store_db &db, store_work work) {
  const size_t pending = db.pending_deselections();
  int32_t rc;
  try {
    sqlite::savepoint point(db.database());
    rc = work(db);
    if (rc == ok) point.release();
  } catch (...) {
    db.drop_deselections_from(pending);
    throw;
  }
  if (rc != ok) db.drop_deselections_from(pending);
  return rc;
}

// A walk of this thread ends where the thread changes the store or takes
// the lock: what it reads next must see its own change.
void end_walk_of_this_thread(process_state &s) {
  std::lock_guard guard(s.read_mutex);
  if (s.reader && s.reader_pid == getpid()) s.reader->walks().end_if_this_thread();
}

// The read connection of this process to the database in use (read_mutex
// held).
store_db &reader(process_state &s) {
  refuse_after_fork_during_hold(s);
  if (s.reader_pid != getpid()) {
    (void)s.reader.release();
    s.reader_pid = getpid();
  }
  const std::string path = database_path();
  if (s.reader && s.reader->path() != path) s.reader.reset();
  if (!s.reader) s.reader = std::make_unique<store_db>(path, true);
  return *s.reader;
}

void end_hold(process_state &s) {
  s.writer->lock().release();
  end_turn(s);
}

}  // namespace

int32_t with_read_connection(store_work work) {
  process_state &s = state();
  if (this_thread_holds()) return work(*s.writer);
  std::lock_guard guard(s.read_mutex);
  store_db &db = reader(s);
  db.walks().end();
  return work(db);
}

int32_t with_walk(store_work work) {
  process_state &s = state();
  if (this_thread_holds()) return work(*s.writer);
  std::lock_guard guard(s.read_mutex);
  return work(reader(s));
}

int32_t with_change(store_work work) {
  process_state &s = state();
  if (this_thread_holds()) return change_in_hold(*s.writer, work);
  end_walk_of_this_thread(s);
  if (const int32_t rc = begin_hold(s, deadline_from_now()); rc != ok) return rc;
  int32_t rc;
  try {
    sqlite::transaction t(s.writer->database());
    rc = work(*s.writer);
    if (rc == ok) t.commit();
  } catch (...) {
    s.writer->transaction_ended(false);
    end_hold(s);
    throw;
  }
  s.writer->transaction_ended(rc == ok);
  end_hold(s);
  return rc;
}

int32_t hold_store_lock() {
  if (this_thread_holds()) return lock_busy;  // not re-entrant
  process_state &s = state();
  end_walk_of_this_thread(s);
  if (const int32_t rc = begin_hold(s, deadline_from_now()); rc != ok) return rc;
  try {
    s.transaction = std::make_unique<sqlite::transaction>(s.writer->database());
  } catch (...) {
    end_hold(s);
    throw;
  }
  return ok;
}

int32_t end_store_lock_hold() {
  process_state &s = state();
  if (!this_thread_holds() || !s.transaction) return not_locked;
  int32_t rc = ok;
  try {
    s.transaction->commit();
  } catch (...) {
    rc = storage_error;  // the transaction rolls back below
  }
  s.transaction.reset();
  s.writer->transaction_ended(rc == ok);
  end_hold(s);
  return rc;
}

}  // namespace pbstore
