// The store lock and the store's data across processes (fork).  Every test
// ends with pbstore check over the database.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sqlite_store/store_db.h"
#include "tests/store/store_fixture.h"

namespace {

using namespace pbstore;
using clock_type = std::chrono::steady_clock;
// Cases that assert how long something took: run on their own, away from
// other tests' load (their CTest label is "timing").
using across_processes_timing = across_processes;

TEST_F(across_processes_timing, a_held_lock_makes_other_changes_fail_after_the_bounded_wait) {
  add_entry(0, entry_document("before"));
  channel locked, done;
  const pid_t holder = fork();
  ASSERT_NE(holder, -1);
  if (holder == 0) {
    if (pb_lock() != 0) _exit(1);
    int32_t index = -1;
    pb_write_entry(0, &index, entry_document("uncommitted").c_str());
    locked.signal();
    done.wait();
    _exit(pb_unlock() == 0 ? 0 : 1);
  }
  ASSERT_TRUE(locked.wait());
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "300", 1);
  const auto start = clock_type::now();
  EXPECT_EQ(pb_lock(), lock_busy);
  const auto waited = clock_type::now() - start;
  // The wait itself is what is measured: at least the setting (less a
  // margin for the clock), and bounded.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(10));
  int32_t index = -1;
  EXPECT_EQ(pb_write_entry(0, &index, entry_document("other").c_str()), lock_busy)
      << "a change without pb_lock waits for the lock too";
  EXPECT_EQ(pb_delete_entry(0, 0), lock_busy);
  // Reads do not wait, and see only what is committed: the holder keeps the
  // lock until `done`, so a read that needed it could return nothing.
  EXPECT_EQ(names_in(0), std::vector<std::string>{"before"});
  done.signal();
  ASSERT_TRUE(child_succeeded(holder));
  EXPECT_EQ(pb_lock(), 0);
  EXPECT_EQ(pb_unlock(), 0);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"before", "uncommitted"}));
}

TEST_F(across_processes, a_holder_that_dies_leaves_the_lock_free_and_its_change_undone) {
  add_entry(0, entry_document("kept"));
  channel locked;
  const pid_t holder = fork();
  ASSERT_NE(holder, -1);
  if (holder == 0) {
    if (pb_lock() != 0) _exit(1);
    pb_delete_entry(0, 0);
    int32_t index = -1;
    pb_write_entry(0, &index, entry_document("lost").c_str());
    locked.signal();
    pause();
    _exit(1);
  }
  ASSERT_TRUE(locked.wait());
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  // The lock died with its holder: one try, without waiting, gets it.
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "0", 1);
  ASSERT_EQ(pb_lock(), 0);
  EXPECT_EQ(pb_unlock(), 0);
  EXPECT_EQ(names_in(0), std::vector<std::string>{"kept"});
}

// A move of many entries from book 0 to another book as the module makes
// it: under one lock hold, per entry read by uid, add to the target,
// delete from the source.  The mover stops in the middle of the move, says
// so, and is killed there.
TEST_F(across_processes, killing_a_mover_leaves_the_move_whole_or_absent) {
  constexpr int entries = 100;
  int32_t target = -1;
  ASSERT_EQ(pb_create_new_book("Target", &target), 0);
  ASSERT_EQ(pb_lock(), 0);
  for (int i = 0; i < entries; ++i) add_entry(0, entry_document("e" + std::to_string(i)));
  ASSERT_EQ(pb_unlock(), 0);
  const auto uids = uids_in(0);
  ASSERT_EQ(uids.size(), static_cast<size_t>(entries));
  channel halfway;
  const pid_t mover = fork();
  ASSERT_NE(mover, -1);
  if (mover == 0) {
    if (pb_lock() != 0) _exit(1);
    for (int i = 0; i < entries; ++i) {
      const std::string uid = std::to_string(uids[static_cast<size_t>(i)]);
      char *document = nullptr;
      if (pb_read_entry_by_unique_id(0, uid.c_str(), &document) != 0) _exit(1);
      int32_t index = -1;
      const int32_t written = pb_write_entry(target, &index, document);
      pb_free_buffer(document);
      if (written != 0 || pb_delete_entry_by_unique_id(0, uid.c_str()) != 0) _exit(1);
      if (i == entries / 2) {
        halfway.signal();
        pause();  // until killed
      }
    }
    pb_unlock();
    _exit(0);
  }
  ASSERT_TRUE(halfway.wait());
  kill(mover, SIGKILL);
  int status = 0;
  waitpid(mover, &status, 0);
  const int32_t in_source = entry_count(0), in_target = entry_count(target);
  EXPECT_TRUE((in_source == entries && in_target == 0) || (in_source == 0 && in_target == entries))
      << in_source << " left in the source, " << in_target << " in the target";
  EXPECT_EQ(in_source + in_target, entries);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the mover did not die of the kill";
}

// A second writer beside a steady one that takes the lock again as soon as
// it lets it go: the waiters queue, so every write of the second gets its
// turn well within the wait.
TEST_F(across_processes_timing, a_writer_beside_a_steady_writer_gets_its_turn) {
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "2000", 1);
  channel started;
  const pid_t steady = fork();
  ASSERT_NE(steady, -1);
  if (steady == 0) {
    const auto end = clock_type::now() + std::chrono::seconds(3);
    for (int i = 0; clock_type::now() < end; ++i) {
      if (pb_lock() != 0) _exit(1);
      int32_t index = -1;
      pb_write_entry(0, &index, entry_document("steady" + std::to_string(i)).c_str());
      if (pb_unlock() != 0) _exit(1);
      if (i == 10) started.signal();
    }
    _exit(0);
  }
  ASSERT_TRUE(started.wait());
  std::chrono::steady_clock::duration worst{};
  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    const auto start = clock_type::now();
    int32_t index = -1;
    if (pb_write_entry(0, &index, entry_document("second" + std::to_string(i)).c_str()) != 0)
      ++failed;
    worst = std::max(worst, clock_type::now() - start);
  }
  EXPECT_TRUE(child_succeeded(steady));
  EXPECT_EQ(failed, 0);
  EXPECT_LT(worst, std::chrono::milliseconds(500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
}

TEST_F(across_processes, concurrent_adders_each_add_every_entry_once_with_distinct_ids) {
  constexpr int processes = 4, each = 25;
  setenv("PHONEBOOK_LOCK_TIMEOUT_MS", "20000", 1);
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      for (int i = 0; i < each; ++i) {
        const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
        int32_t index = -1;
        // Half with an explicit lock hold, half with the call's own.
        const bool hold = i % 2 == 0;
        if (hold && pb_lock() != 0) _exit(1);
        const int32_t rc = pb_write_entry(0, &index, entry_document(name).c_str());
        if (hold && pb_unlock() != 0) _exit(1);
        if (rc != 0) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) EXPECT_TRUE(child_succeeded(child));
  const auto names = names_in(0);
  EXPECT_EQ(names.size(), static_cast<size_t>(processes * each));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const auto uids = uids_in(0);
  EXPECT_EQ(std::set<int64_t>(uids.begin(), uids.end()).size(), uids.size());
}

}  // namespace
