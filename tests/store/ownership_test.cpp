// The store among other local users: the selection segment, the database
// and its lock file are this user's own, and the store never follows a
// symbolic link planted where its files go.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sqlite_store/store_db.h"
#include "tests/store/store_fixture.h"

namespace {

using namespace pbstore;

class ownership : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    shmctl(shmget(selection_key, 0, 0), IPC_RMID, nullptr);
  }
  void TearDown() override {
    shmctl(shmget(selection_key, 0, 0), IPC_RMID, nullptr);
    store_test::TearDown();
  }
  // The test's folder, open to every user as /tmp is (sticky).
  void open_folder_to_all() { ASSERT_EQ(chmod(folder.c_str(), 01777), 0); }
  void require_other_users() {
    if (!can_switch_users())
      GTEST_SKIP() << "needs root outside a user namespace to act as another local user";
  }
};

// Cases that assert how long something took: run on their own, away from
// other tests' load (their CTest label is "timing").
class ownership_timing : public ownership {};

shmid_ds segment_info() {
  shmid_ds info{};
  const int id = shmget(selection_key, 0, 0);
  EXPECT_NE(id, -1) << "no segment";
  EXPECT_EQ(shmctl(id, IPC_STAT, &info), 0);
  return info;
}

// Another user made the segment first: with the store's mode, or as the
// module makes a missing one (no permission bits).  pbstore init replaces
// it, and that user can neither change nor remove the new one.
TEST_F(ownership, init_replaces_a_selection_segment_of_another_user) {
  require_other_users();
  for (const int mode : {0600, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(in_child_as(other_user, other_group, [&]() -> std::string {
                return shmget(selection_key, 8, IPC_CREAT | IPC_EXCL | mode) == -1
                           ? std::string("cannot make the segment: ") + std::strerror(errno)
                           : "";
              }),
              "");
    const auto init = run_pbstore({"init"});
    ASSERT_EQ(init.status, 0) << init.output;
    EXPECT_NE(init.output.find("removed a selection segment of user 65534"), std::string::npos)
        << init.output;
    const shmid_ds info = segment_info();
    EXPECT_EQ(info.shm_perm.uid, geteuid());
    EXPECT_EQ(info.shm_perm.cuid, geteuid());
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(info.shm_segsz, 8u);
    EXPECT_EQ(in_child_as(other_user, other_group, []() -> std::string {
                const int id = shmget(selection_key, 0, 0);
                shmid_ds mine{};
                mine.shm_perm.mode = 0666;
                std::string result;
                if (shmat(id, nullptr, 0) != reinterpret_cast<void *>(-1))
                  result += "attached; ";
                if (shmctl(id, IPC_SET, &mine) == 0) result += "changed the mode; ";
                if (shmctl(id, IPC_RMID, nullptr) == 0) result += "removed it; ";
                return result;
              }),
              "");
    // A segment of this user's own is kept as it is.
    const auto again = run_pbstore({"init"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output.find("removed"), std::string::npos) << again.output;
    EXPECT_EQ(segment_info().shm_perm.cuid, geteuid());
    shmctl(shmget(selection_key, 0, 0), IPC_RMID, nullptr);
  }
}

// A segment of the user's own that the user cannot read (made with no
// permission bits, as the module makes a missing one): pbstore init
// replaces it and names its real owner and size.
TEST_F(ownership, init_names_the_owner_and_size_of_a_segment_it_cannot_read) {
  require_other_users();
  open_folder_to_all();
  const std::string own_database = folder + "/unreadable-segment.db";
  EXPECT_EQ(in_child_as(other_user, other_group, [&]() -> std::string {
              if (shmget(selection_key, 8, IPC_CREAT | IPC_EXCL | 0) == -1)
                return std::string("cannot make the segment: ") + std::strerror(errno);
              setenv("PHONEBOOK_DB", own_database.c_str(), 1);
              const auto init = run_pbstore({"init"});
              if (init.status != 0) return "init failed: " + init.output;
              if (init.output.find("removed a selection segment owned by this user, 8 bytes, that it "
                                   "could not read") == std::string::npos)
                return "init said: " + init.output;
              return "";
            }),
            "");
}

// Symbolic links planted at the database, its lock file or SQLite's files
// are not followed: the call fails and nothing appears at the target.
TEST_F(ownership, links_planted_at_the_store_files_are_not_followed) {
  for (const char *suffix : {"", ".lock", "-wal", "-shm"}) {
    SCOPED_TRACE(std::string("link at the database path + \"") + suffix + "\"");
    database = folder + "/links" + suffix + ".db";
    setenv("PHONEBOOK_DB", database.c_str(), 1);
    const std::string target = folder + "/target" + suffix;
    ASSERT_EQ(symlink(target.c_str(), (database + suffix).c_str()), 0);
    int32_t index = -1;
    EXPECT_EQ(pb_write_entry(0, &index, entry_document("A").c_str()), storage_error);
    EXPECT_FALSE(std::filesystem::exists(target));
    const auto init = run_pbstore({"init"});
    EXPECT_EQ(init.status, 1);
    EXPECT_NE(init.output.find("is a symbolic link"), std::string::npos) << init.output;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// In a folder that others can write, a database that another user made is
// not adopted: this user neither reads nor changes it.
TEST_F(ownership, a_database_of_another_user_is_refused) {
  require_other_users();
  open_folder_to_all();
  ASSERT_EQ(in_child_as(other_user, other_group, [&]() -> std::string {
              int32_t index = -1;
              return expect_equal(pb_write_entry(0, &index, entry_document("planted").c_str()),
                                  0, "the other user's write");
            }),
            "");
  int32_t count = -1;
  EXPECT_EQ(pb_get_num_entries(0, &count), storage_error);
  int32_t index = -1;
  EXPECT_EQ(pb_write_entry(0, &index, entry_document("secret").c_str()), storage_error);
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.output.find("belongs to user 65534"), std::string::npos) << checked.output;
  EXPECT_EQ(in_child_as(other_user, other_group, [&]() -> std::string {
              return expect_equal(entry_count(0), 1, "entries the other user sees");
            }),
            "")
      << "nothing of this user's reached the other user's database";
}

// A lock file that another user made and holds: changes fail at once with
// the store's error instead of waiting for a lock that never comes.
TEST_F(ownership_timing, a_lock_file_of_another_user_is_refused_without_waiting) {
  require_other_users();
  open_folder_to_all();
  add_entry(0, entry_document("mine"));
  const std::string lock_path = database + ".lock";
  std::filesystem::remove(lock_path);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_NE(holder, -1);
  if (holder == 0) {
    if (setresgid(other_group, other_group, other_group) != 0 ||
        setresuid(other_user, other_user, other_user) != 0)
      _exit(1);
    const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    if (fd == -1 || fcntl(fd, F_OFD_SETLK, &whole) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // The process's connections were closed at the fork; the next change
  // opens the lock file anew.
  const auto start = std::chrono::steady_clock::now();
  int32_t index = -1;
  EXPECT_EQ(pb_write_entry(0, &index, entry_document("blocked").c_str()), storage_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(pb_lock(), storage_error);
  EXPECT_EQ(names_in(0), std::vector<std::string>{"mine"}) << "reads need no lock file";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
