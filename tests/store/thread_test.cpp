// The store's thread model: one thread of a process holds the store lock
// at a time, only that thread ends its hold, it alone sees its uncommitted
// changes, and reads on other threads never wait for a thread that holds or
// waits for the lock.  Also built with ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/sqlite_store/store_db.h"
#include "tests/store/store_fixture.h"

namespace {

using namespace pbstore;
using clock_type = std::chrono::steady_clock;
using milliseconds = std::chrono::milliseconds;
using threads = store_test;
// Cases that assert how long something took: run on their own, away from
// other tests' load (their CTest label is "timing").
using threads_timing = store_test;

milliseconds since(clock_type::time_point start) {
  return std::chrono::duration_cast<milliseconds>(clock_type::now() - start);
}

TEST_F(threads, only_the_holder_ends_its_hold_and_others_see_only_committed_changes) {
  add_entry(0, entry_document("before"));
  std::promise<void> locked, go_on;
  std::thread holder([&] {
    EXPECT_EQ(pb_lock(), 0);
    add_entry(0, entry_document("uncommitted"));
    EXPECT_EQ(names_in(0), (std::vector<std::string>{"before", "uncommitted"}))
        << "the holder sees its own change";
    locked.set_value();
    go_on.get_future().wait();
    EXPECT_EQ(pb_unlock(), 0);
  });
  locked.get_future().wait();
  EXPECT_EQ(pb_unlock(), not_locked) << "another thread's hold is not ours to end";
  EXPECT_EQ(names_in(0), std::vector<std::string>{"before"});
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "200", 1);
  EXPECT_EQ(pb_lock(), lock_busy);
  int32_t index = -1;
  EXPECT_EQ(pb_write_entry(0, &index, entry_document("other").c_str()), lock_busy);
  go_on.set_value();
  holder.join();
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"before", "uncommitted"}));
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

// Another process holds the lock.  Two threads wait for it and give up
// after one timeout each (queueing behind each other does not add a
// second); reads on the main thread meanwhile return at once.
TEST_F(threads_timing, reads_do_not_wait_for_threads_that_wait_for_the_lock) {
  add_entry(0, entry_document("committed"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_NE(holder, -1);
  if (holder == 0) {
    if (pb_lock() != 0 || write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "1000", 1);
  std::vector<std::thread> writers;
  std::vector<milliseconds> waited(2);
  std::atomic<int> busy{0};
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      const auto start = clock_type::now();
      int32_t index = -1;
      if (pb_write_entry(0, &index, entry_document("late").c_str()) == lock_busy) ++busy;
      waited[static_cast<size_t>(w)] = since(start);
    });
  std::this_thread::sleep_for(milliseconds(100));
  milliseconds worst_read{0};
  for (int r = 0; r < 20; ++r) {
    const auto start = clock_type::now();
    EXPECT_EQ(names_in(0), std::vector<std::string>{"committed"});
    worst_read = std::max(worst_read, since(start));
  }
  for (auto &writer : writers) writer.join();
  EXPECT_LT(worst_read.count(), 200) << "a read waited";
  EXPECT_EQ(busy, 2);
  for (const milliseconds w : waited) {
    EXPECT_GE(w.count(), 900);
    EXPECT_LT(w.count(), 1800) << "the wait is bounded by one timeout";
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// Threads that change and read at once: every change succeeds once, under
// holds of its own or in pb_lock holds of two changes.
TEST_F(threads, concurrent_changes_and_reads_all_succeed) {
  constexpr int writers = 6, each = 30;
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "30000", 1);
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0}, reads{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < writers; ++w)
    pool.emplace_back([&, w] {
      for (int i = 0; i < each; i += 2) {
        const std::string name = "t" + std::to_string(w) + "-" + std::to_string(i);
        int32_t first = -1, second = -1;
        const bool hold = w % 2 == 0;
        if (hold && pb_lock() != 0) ++failures;
        if (pb_write_entry(0, &first, entry_document(name + "a").c_str()) != 0) ++failures;
        if (pb_write_entry(0, &second, entry_document(name + "b").c_str()) != 0) ++failures;
        if (hold && pb_unlock() != 0) ++failures;
      }
    });
  for (int r = 0; r < 2; ++r)
    pool.emplace_back([&] {
      while (writing) {
        int32_t count = 0;
        if (pb_get_num_entries(0, &count) != 0) ++failures;
        char *document = nullptr;
        const int32_t rc = count > 0 ? pb_read_entry(0, count - 1, &document) : 0;
        if (rc != 0) ++failures;
        pb_free_buffer(document);
        ++reads;
      }
    });
  for (int w = 0; w < writers; ++w) pool[static_cast<size_t>(w)].join();
  writing = false;
  for (size_t t = writers; t < pool.size(); ++t) pool[t].join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  const auto names = names_in(0);
  EXPECT_EQ(names.size(), static_cast<size_t>(writers * each));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const auto uids = uids_in(0);
  EXPECT_EQ(std::set<int64_t>(uids.begin(), uids.end()).size(), uids.size());
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

// Forks while another thread reads and writes: no fork waits for that
// thread.  A child forked between two of its changes can use the store; one
// forked during a change is refused (8), as it inherited a connection in
// use, and never hangs.
TEST_F(threads, children_forked_beside_busy_threads_use_the_store_or_are_refused) {
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "30000", 1);
  std::atomic<bool> busy{true};
  std::atomic<int> failures{0};
  std::thread worker([&] {
    for (int i = 0; busy; ++i) {
      int32_t index = -1, count = 0;
      if (pb_write_entry(0, &index, entry_document("w" + std::to_string(i)).c_str()) != 0 ||
          pb_get_num_entries(0, &count) != 0)
        ++failures;
    }
  });
  for (int c = 0; c < 20; ++c) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      int32_t index = -1, count = 0;
      const int32_t written = pb_write_entry(0, &index, entry_document("child").c_str());
      const int32_t counted = pb_get_num_entries(0, &count);
      if (written == 0 && counted == 0 && count > 0) _exit(0);
      _exit(written == 8 && counted == 8 ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child " << c;
    EXPECT_NE(WEXITSTATUS(status), 2) << "child " << c << " neither used the store nor was refused";
  }
  busy = false;
  worker.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
  // With the worker gone, a child uses the store.
  EXPECT_EQ(in_child([] {
              int32_t index = -1;
              return pb_write_entry(0, &index, entry_document("late").c_str()) == 0
                         ? std::string()
                         : std::string("the write failed");
            }),
            "");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PB_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PB_TEST_ASAN 1
#endif

constexpr bool address_sanitizer_runs() {
#ifdef PB_TEST_ASAN
  return true;
#else
  return false;
#endif
}

// Forks beside threads that edit documents (each setter takes and keeps
// the store's tree of the text it returns) and one that reads through a
// relative PHONEBOOK_DB (resolved under a cache of its own): no child
// inherits a mutex of theirs locked, so every child edits, writes and reads
// at once.
TEST_F(threads, children_forked_beside_editing_and_reading_threads_never_hang) {
  // The address sanitizer's allocator takes no care of fork: a child forked
  // while an editor thread is inside malloc waits for ever in its own first
  // malloc, whatever the store does.  The plain and thread-sanitizer builds
  // run this test.
  if (address_sanitizer_runs()) GTEST_SKIP() << "the address sanitizer's malloc cannot be used across fork";
  const std::string home = std::filesystem::current_path();
  ASSERT_EQ(chdir(folder.c_str()), 0);
  setenv("PHONEBOOK_DB", "phonebook.db", 1);
  add_entry(0, entry_document("first"));
  // A long name makes each kept text long to compare and copy.
  const std::string long_name(200000, 'n');
  std::atomic<bool> busy{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> editors;
  for (int e = 0; e < 2; ++e)
    editors.emplace_back([&] {
      char *document = strdup(entry_document(long_name).c_str());
      for (int i = 0; busy; ++i)
        if (pb_set_entry_name(&document, (i % 2 ? long_name + "x" : long_name).c_str()) != 0)
          ++failures;
      std::free(document);
    });
  std::thread reader([&] {
    while (busy) {
      int32_t count = 0;
      if (pb_get_num_entries(0, &count) != 0 || count < 1) ++failures;
    }
  });
  constexpr int children = 60;  // without the fork handlers' care, one in a few hangs
  // In a function of its own, so that a failed ASSERT still stops and
  // joins the threads below instead of ending the process.
  const auto fork_children = [&] {
    for (int c = 0; c < children; ++c) {
      alarm(20);  // a fork that waits for ever ends the test
      const pid_t child = fork();
      alarm(0);
      ASSERT_NE(child, -1);
      if (child == 0) {
        alarm(5);  // a child that inherited a locked mutex waits for ever
        char *document = strdup(entry_document("child").c_str());
        int32_t index = -1, count = 0;
        const bool used = pb_set_entry_name(&document, "renamed") == 0 &&
                          pb_write_entry(0, &index, document) == 0 &&
                          pb_get_num_entries(0, &count) == 0 && count > 1;
        _exit(used ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "child " << c << " hung";
      ASSERT_EQ(WEXITSTATUS(status), 0) << "child " << c << " could not use the store";
    }
  };
  fork_children();
  busy = false;
  for (std::thread &editor : editors) editor.join();
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(entry_count(0), children + 1);
  EXPECT_EQ(chdir(home.c_str()), 0);
}

// True once this process has a descriptor open on `path`.
bool has_open(const std::string &path) {
  for (int fd = 0; fd < 1024; ++fd) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
  }
  return false;
}

// A fork while a thread has its turn but is still opening its writer (here
// held up by another process's exclusive hold on the database): the child
// is refused as during any other hold, at once, and the thread's change
// goes through once the database is free.
TEST_F(threads, a_child_forked_while_a_thread_opens_its_writer_is_refused) {
  add_entry(0, entry_document("before"));
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(std::getenv("PHONEBOOK_DB"), resolved), nullptr);
  const std::string path = resolved;
  channel locked, done;
  const pid_t blocker = fork();  // closes this process's connections
  ASSERT_NE(blocker, -1);
  if (blocker == 0) {
    sqlite3 *db = nullptr;
    const bool exclusive =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr,
                     nullptr) == SQLITE_OK;
    locked.signal(exclusive ? 'y' : 'n');
    done.wait();
    _exit(0);
  }
  char exclusive = 0;
  ASSERT_TRUE(locked.wait(&exclusive));
  ASSERT_EQ(exclusive, 'y');
  ASSERT_FALSE(has_open(path));
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "20000", 1);
  std::atomic<int32_t> written{-1};
  std::thread opener([&] {
    int32_t index = -1;
    written = pb_write_entry(0, &index, entry_document("late").c_str());
  });
  while (!has_open(path)) std::this_thread::sleep_for(milliseconds(1));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(10);  // a child that waits for the database instead of being refused
    int32_t index = -1, count = 0;
    _exit(pb_write_entry(0, &index, entry_document("child").c_str()) == storage_error &&
                  pb_get_num_entries(0, &count) == storage_error
              ? 0
              : 1);
  }
  EXPECT_TRUE(child_succeeded(child)) << "the child was not refused";
  done.signal();
  EXPECT_TRUE(child_succeeded(blocker));
  opener.join();
  EXPECT_EQ(written, 0);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"before", "late"}));
}

// A thread holds the store lock and waits for the thread that forks: the
// fork does not wait for the hold (which would never end), the child is
// refused, and the hold ends afterwards as usual.
TEST_F(threads, a_fork_does_not_wait_for_another_threads_hold) {
  std::atomic<int> step{0};
  std::thread holder([&] {
    if (pb_lock() != 0) return;
    step = 1;
    while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int32_t index = -1;
    pb_write_entry(0, &index, entry_document("held").c_str());
    pb_unlock();
    step = 3;
  });
  while (step != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  alarm(20);  // a fork that waits for the hold waits for ever: end the test
  const pid_t child = fork();
  alarm(0);
  ASSERT_NE(child, -1);
  if (child == 0) {
    int32_t index = -1, count = 0;
    _exit(pb_write_entry(0, &index, entry_document("child").c_str()) == 8 &&
                  pb_get_num_entries(0, &count) == 8
              ? 0
              : 1);
  }
  step = 2;
  holder.join();
  EXPECT_TRUE(child_succeeded(child)) << "the child was not refused";
  ASSERT_EQ(step, 3);
  EXPECT_EQ(names_in(0), std::vector<std::string>{"held"});
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

}  // namespace
