// Group mode: `pbstore init --group` shares the store with the members of
// a group, as a web server's user needs it, and with nobody else.  The
// users are plain numeric ids (no accounts are made); the test needs root.
// Scripts run as those users through setpriv and lua5.1, except in a
// sanitizer build, whose module a stock interpreter cannot load.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sqlite_store/store_db.h"
#include "tests/store/store_fixture.h"

#ifndef PBL_MODULE_DIR
#error "PBL_MODULE_DIR must name the folder of the built module"
#endif

namespace {

using namespace pbstore;

constexpr gid_t shared_group = 61000;
constexpr uid_t member = 61001, outsider = 61002;

std::string as_member(const std::function<std::string()> &work) {
  return in_child_as(member, member, work, {shared_group});
}

std::string as_outsider(const std::function<std::string()> &work) {
  return in_child_as(outsider, outsider, work);
}

#if PBL_INTERPRETER_LOADS_MODULE
// Runs a Lua chunk with lua5.1 as another user through setpriv (with no
// supplementary groups but `group`, when given); its output.
std::string script_as(uid_t user, std::optional<gid_t> group, const std::string &chunk) {
  return run_command({"setpriv", "--reuid=" + std::to_string(user),
                      "--regid=" + std::to_string(user),
                      group ? "--groups=" + std::to_string(*group) : "--clear-groups", "lua5.1",
                      "-e", "package.cpath = '" PBL_MODULE_DIR "/?.so' " + chunk})
      .output;
}
#endif

std::string mode_and_group(const std::string &path, mode_t mode) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return path + ": missing\n";
  if ((info.st_mode & 07777) != mode || info.st_gid != shared_group) {
    char text[200];
    std::snprintf(text, sizeof text, "%s: mode %04o group %u\n", path.c_str(),
                  static_cast<unsigned>(info.st_mode & 07777), static_cast<unsigned>(info.st_gid));
    return text;
  }
  return "";
}

class group_mode : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    if (!can_switch_users()) GTEST_SKIP() << "needs root outside a user namespace to run as other users";
    if (run_command({"setpriv", "--version"}).status != 0) GTEST_SKIP() << "needs setpriv";
    shmctl(shmget(selection_key, 0, 0), IPC_RMID, nullptr);
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    database = folder + "/shared/phonebook.db";
    setenv("PHONEBOOK_DB", database.c_str(), 1);
  }
  void TearDown() override {
    shmctl(shmget(selection_key, 0, 0), IPC_RMID, nullptr);
    store_test::TearDown();
  }
};

TEST_F(group_mode, members_of_the_group_read_and_write_and_nobody_else) {
  const auto init = run_pbstore({"init", "--group", std::to_string(shared_group)});
  ASSERT_EQ(init.status, 0) << init.output;
  EXPECT_EQ(mode_and_group(folder + "/shared", 02770) + mode_and_group(database, 0660) +
                mode_and_group(database + ".lock", 0660),
            "");
  shmid_ds segment{};
  ASSERT_EQ(shmctl(shmget(selection_key, 0, 0), IPC_STAT, &segment), 0);
  EXPECT_EQ(segment.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(segment.shm_perm.gid, shared_group);

  EXPECT_EQ(as_member([] {
              std::string failures;
              int32_t index = -1;
              failures += expect_equal(pb_write_entry(0, &index, entry_document("Member").c_str()),
                                       0, "the member's write");
              int32_t book = -1;
              failures += expect_equal(pb_create_new_book("Members", &book), 0, "a new book");
              if (names_in(0) != std::vector<std::string>{"Member"}) failures += "read back\n";
              return failures;
            }),
            "");
  std::vector<std::string> expected{"Member"};
#if PBL_INTERPRETER_LOADS_MODULE
  // A script of the member, through the module.
  EXPECT_EQ(script_as(member, shared_group,
                      "local pb = require 'libphonebooklua'; print(type(pb), "
                      "pb.write_entry({name = 'Script'}, 0), #pb.read_book(0, 0, 0, 0))"),
            "table\t0\t2\n");
  expected.push_back("Script");
#endif
  // The member's connections made SQLite's files; they are the group's too.
  EXPECT_EQ(names_in(0), expected);
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;

#if PBL_INTERPRETER_LOADS_MODULE
  EXPECT_EQ(script_as(outsider, std::nullopt, "print(type(require 'libphonebooklua'))"),
            "string\n")
      << "require gives the module name back";
#endif
  EXPECT_EQ(as_outsider([] {
              std::string failures;
              int32_t count = -1, index = -1;
              failures += expect_equal(pb_get_num_entries(0, &count),
                                       static_cast<int32_t>(storage_error), "the outsider's read");
              failures += expect_equal(pb_write_entry(0, &index, entry_document("Out").c_str()),
                                       static_cast<int32_t>(storage_error),
                                       "the outsider's write");
              return failures;
            }),
            "");
  EXPECT_EQ(names_in(0), expected);
}

// Group mode changes the folder's mode, so it needs a folder that holds
// the store alone.
TEST_F(group_mode, needs_a_folder_of_the_stores_own) {
  database = folder + "/phonebook.db";
  setenv("PHONEBOOK_DB", database.c_str(), 1);
  ASSERT_EQ(close(creat((folder + "/unrelated").c_str(), 0600)), 0);
  const auto init = run_pbstore({"init", "--group", std::to_string(shared_group)});
  EXPECT_EQ(init.status, 1);
  EXPECT_NE(init.output.find("also holds unrelated"), std::string::npos) << init.output;
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0711u) << "the folder is left as it was";
}

}  // namespace
