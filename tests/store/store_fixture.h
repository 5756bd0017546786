// Fixture and helpers of the store tests: every test gets a database of its
// own in a fresh temporary folder (PHONEBOOK_DB), and pbstore runs as a
// child process over the same database.
#ifndef PB_STORE_FIXTURE_H
#define PB_STORE_FIXTURE_H

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/phonebook.h"

struct command_result {
  int status = -1;  // the exit status, -1 when it did not exit normally
  std::string output;  // stdout and stderr
};

// Runs a program (found on PATH) with its arguments.
command_result run_command(const std::vector<std::string> &command);
// Runs the pbstore tool with the arguments.
command_result run_pbstore(const std::vector<std::string> &arguments);

// The document of a new entry with this name (and a number when given).
std::string entry_document(const std::string &name, const std::string &number = "");

// Adds the document to the book at the end; fails the test when refused.
int32_t add_entry(int32_t book, const std::string &document);
// The document at the index, "" when the read fails.
std::string read_document(int32_t book, int32_t index);
int32_t entry_count(int32_t book);
// The names (realName) of the book's entries in store order.
std::vector<std::string> names_in(int32_t book);
// The unique ids (uniqueid) of the book's entries in store order.
std::vector<int64_t> uids_in(int32_t book);
// The text of the first element named `element` in the document, "" when
// there is none.
std::string element_text(const std::string &document, const std::string &element);
// The value of an attribute of the first element named `element`.
std::string attribute(const std::string &document, const std::string &element,
                      const std::string &name);

class store_test : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string folder;
  std::string database;
};

// Waits for a child forked by a test; true when it exited with status 0.
bool child_succeeded(pid_t child);

// A one-way signal between processes: a pipe, one byte (or one value) per
// signal.
class channel {
 public:
  channel();
  ~channel();
  channel(const channel &) = delete;
  channel &operator=(const channel &) = delete;
  void signal(char value = 'x');
  // False when the other end went away.
  bool wait(char *value = nullptr);
  // True when a signal is there (and takes it), without waiting.
  bool poll();

 private:
  int ends_[2] = {-1, -1};
};

// Tests of several processes over one database: every test ends with
// pbstore check over it.
class across_processes : public store_test {
 protected:
  void TearDown() override;
};

// Runs work in a forked child and returns what it returns: "" when all
// went well, else a description of what did not; "the child died" when it
// did not finish.  A test's EXPECTs do not reach the parent from a child,
// so checks made there return text instead.
std::string in_child(const std::function<std::string()> &work);

// The same as the user and group given (with no supplementary groups but
// `groups`), for tests that need another local user.  Only a process that
// may switch users can; see can_switch_users.
std::string in_child_as(uid_t user, gid_t group, const std::function<std::string()> &work,
                        const std::vector<gid_t> &groups = {});
// True when this process may run children as other users (it is root
// outside a user namespace).
bool can_switch_users();
inline constexpr uid_t other_user = 65534;  // nobody
inline constexpr gid_t other_group = 65534;

// "" when the values are equal, else a line that says what differed.
template <typename T>
std::string expect_equal(const T &actual, const T &expected, const std::string &what) {
  if (actual == expected) return "";
  return what + ": got " + std::to_string(actual) + ", expected " + std::to_string(expected) + "\n";
}

#endif
