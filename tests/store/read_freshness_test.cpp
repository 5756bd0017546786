// What a read sees: every change committed before the read starts, by this
// process or another, through the store or straight into the database; and
// inside a lock hold the hold's own changes.  A walk over a book is served
// from one snapshot, so these tests change a book between reads that have
// just read it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>

#include "tests/store/store_fixture.h"

namespace {

std::string name_of(int step) { return "v" + std::to_string(step); }

// A change made without the store: the last entry of the book goes, as a
// hand edit of the database would remove it (with its count and its place
// in the list of the last of the book's chunks).
bool remove_last_entry_by_hand(const std::string &database, int32_t book) {
  sqlite3 *db = nullptr;
  bool done = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_busy_timeout(db, 5000);
  const std::string b = std::to_string(book);
  const std::string last = "(SELECT uid FROM entries WHERE book = " + b +
                           " ORDER BY nameless DESC, name_key DESC, seq DESC LIMIT 1)";
  const std::string sql = "BEGIN IMMEDIATE;"
                          "UPDATE chunks SET size = size - 1,"
                          " members = substr(members, 1, length(members) - 4) WHERE book = " + b +
                          " AND chunk = (SELECT max(chunk) FROM chunks WHERE book = " + b + ");"
                          "DELETE FROM entries WHERE book = " + b + " AND uid = " + last + ";"
                          "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
  done = done && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

// The book's names in store order (all distinct here).
void sort_by_name(std::vector<std::string> &names) {
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
}

// The child changes the book one step at a time, each in a commit of its
// own: an entry renamed (so that it moves), two entries added, the first
// entry deleted (so that all later positions move), the last one removed by
// hand together with a checkpoint that restarts the write-ahead log.  After each commit the
// parent, which read the whole book just before, must read the new state.
TEST_F(across_processes, a_change_committed_by_another_process_is_seen_by_the_next_read) {
  constexpr int32_t book = 0;
  constexpr int steps = 120;
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    expected.push_back("e" + std::to_string(i));
    add_entry(book, entry_document(expected.back()));
  }
  sort_by_name(expected);
  channel changed, read_again;
  const pid_t writer = fork();
  ASSERT_NE(writer, -1);
  if (writer == 0) {
    alarm(60);  // never outlives a parent that stopped early
    int32_t size = static_cast<int32_t>(expected.size());
    for (int step = 0; step < steps; ++step) {
      if (!read_again.wait()) _exit(1);
      int32_t rc = 0;
      int32_t index = step % size;
      switch (step % 5) {
        case 0:
          rc = pb_write_entry(book, &index, entry_document(name_of(step)).c_str());
          break;
        case 1:
        case 2:
          index = -1;
          rc = pb_write_entry(book, &index, entry_document(name_of(step)).c_str());
          ++size;
          break;
        case 3:
          rc = pb_delete_entry(book, 0);
          --size;
          break;
        default:
          rc = remove_last_entry_by_hand(database, book) ? 0 : 1;
          --size;
      }
      if (rc != 0) _exit(2);
      changed.signal();
    }
    _exit(0);
  }
  for (int step = 0; step < steps; ++step) {
    ASSERT_EQ(names_in(book), expected) << "before step " << step;
    read_again.signal();
    ASSERT_TRUE(changed.wait());
    const size_t index = static_cast<size_t>(step) % expected.size();
    switch (step % 5) {
      case 0: expected[index] = name_of(step); break;
      case 1:
      case 2: expected.push_back(name_of(step)); break;
      case 3: expected.erase(expected.begin()); break;
      default: expected.pop_back();
    }
    sort_by_name(expected);
    // Entry by entry from the end first, then the count and the whole book.
    for (size_t i = expected.size(); i-- > 0;)
      ASSERT_EQ(element_text(read_document(book, static_cast<int32_t>(i)), "realName"),
                expected[i])
          << "entry " << i << " after step " << step;
    ASSERT_EQ(read_document(book, static_cast<int32_t>(expected.size())), "")
        << "an entry past the end after step " << step;
  }
  EXPECT_TRUE(child_succeeded(writer));
  EXPECT_EQ(names_in(book), expected);
}

TEST_F(store_test, reads_see_this_process_changes_inside_and_after_a_hold) {
  int32_t other = -1;
  ASSERT_EQ(pb_create_new_book("Other", &other), 0);
  for (const char *name : {"a", "b", "c"}) add_entry(0, entry_document(name));
  for (const char *name : {"x", "y"}) add_entry(other, entry_document(name));
  ASSERT_EQ(names_in(0), (std::vector<std::string>{"a", "b", "c"}));

  // A change with the call's own lock.
  int32_t index = 1;
  ASSERT_EQ(pb_write_entry(0, &index, entry_document("B").c_str()), 0);
  EXPECT_EQ(element_text(read_document(0, 1), "realName"), "B");

  // Inside a hold the reads see the hold's changes, also a failed call's
  // absence of change, and the other book as it is.
  ASSERT_EQ(pb_lock(), 0);
  ASSERT_EQ(pb_delete_entry(0, 0), 0);
  EXPECT_EQ(entry_count(0), 2);
  EXPECT_EQ(element_text(read_document(0, 0), "realName"), "B");
  index = -1;
  ASSERT_EQ(pb_write_entry(0, &index, entry_document("d").c_str()), 0);
  index = 0;
  EXPECT_NE(pb_write_entry(0, &index, "<contact><unclosed></contact>"), 0);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"B", "c", "d"}));
  EXPECT_EQ(names_in(other), (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(pb_unlock(), 0);

  EXPECT_EQ(names_in(0), (std::vector<std::string>{"B", "c", "d"}));
  EXPECT_EQ(read_document(0, 3), "");
  // Entries of two books read in turns, at the same positions.
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(element_text(read_document(other, i), "realName"), i == 0 ? "x" : "y");
    EXPECT_EQ(element_text(read_document(0, i), "realName"), i == 0 ? "B" : "c");
  }
  ASSERT_EQ(pb_delete_phonebook(other), 0);
  int32_t count = 0;
  EXPECT_NE(pb_get_num_entries(other, &count), 0);
  EXPECT_EQ(read_document(other, 0), "");
}

// A database that a hand edit put back into a rollback journal: the reads
// find no write-ahead log to watch, read every time, and make no file for
// one.
TEST_F(store_test, a_database_without_a_write_ahead_log_is_read_afresh_each_time) {
  for (const char *name : {"a", "b"}) add_entry(0, entry_document(name));
  // Let go of the database: the store's connections follow PHONEBOOK_DB.
  const std::string other = folder + "/other.db";
  setenv("PHONEBOOK_DB", other.c_str(), 1);
  EXPECT_EQ(entry_count(0), 0);
  add_entry(0, entry_document("elsewhere"));
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::error_code ignored;
  std::filesystem::remove(database + "-shm", ignored);
  setenv("PHONEBOOK_DB", database.c_str(), 1);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"a", "b"}));
  // A whole-book read holds no lock between its calls (without a
  // write-ahead log a read transaction would keep every writer out): the
  // book is read at its count, so a change that commits in the middle of
  // the read neither waits nor shows in it.
  int32_t count = 0;
  ASSERT_EQ(pb_get_num_entries(0, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(element_text(read_document(0, 0), "realName"), "a");
  sqlite3_busy_timeout(db, 0);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE chunks SET size = size - 1,"
                             " members = substr(members, 1, length(members) - 4) WHERE book = 0;"
                             "DELETE FROM entries WHERE uid = 2",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_EQ(element_text(read_document(0, 1), "realName"), "b");
  sqlite3_close(db);
  // The next read sees the change.
  EXPECT_EQ(names_in(0), std::vector<std::string>{"a"});
  EXPECT_FALSE(std::filesystem::exists(database + "-shm"));
}

}  // namespace
