// Fixture and helpers of the store tests: every test gets a database of its
// own in a fresh temporary folder (PHONEBOOK_DB), and pbstore runs as a
// child process over the same database.
#ifndef PB_STORE_FIXTURE_H
#define PB_STORE_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/phonebook.h"

struct command_result {
  int status = -1;  // the exit status, -1 when it did not exit normally
  std::string output;  // stdout and stderr
};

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

 private:
  int ends_[2] = {-1, -1};
};

// Tests of several processes over one database: every test ends with
// pbstore check over it.
class across_processes : public store_test {
 protected:
  void TearDown() override;
};

#endif
