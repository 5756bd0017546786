// Entry positions while entries are deleted and moved: a delete leaves its
// gap open inside the store until something looks at the book's positions
// or the transaction commits, so no call and no other process ever sees a
// gap.  Also the upgrade of a database whose documents were kept in the
// entry rows.
#include <algorithm>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>

#include "tests/store/store_fixture.h"

namespace {

std::vector<std::string> names_of(int count, const std::string &prefix) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

void add_all(int32_t book, const std::vector<std::string> &names) {
  ASSERT_EQ(pb_lock(), 0);
  for (const auto &name : names) add_entry(book, entry_document(name));
  ASSERT_EQ(pb_unlock(), 0);
}

std::string uid_text_at(int32_t book, int32_t index) {
  return element_text(read_document(book, index), "uniqueid");
}

TEST_F(store_test, calls_inside_a_hold_see_positions_without_gaps) {
  add_all(0, names_of(8, "e"));
  std::vector<std::string> expected = names_of(8, "e");
  const std::string uid_of_e1 = uid_text_at(0, 1), uid_of_e4 = uid_text_at(0, 4),
                    uid_of_e6 = uid_text_at(0, 6);
  ASSERT_EQ(pb_lock(), 0);
  ASSERT_EQ(pb_delete_entry_by_unique_id(0, uid_of_e1.c_str()), 0);
  ASSERT_EQ(pb_delete_entry_by_unique_id(0, uid_of_e4.c_str()), 0);
  expected.erase(std::find(expected.begin(), expected.end(), "e1"));
  expected.erase(std::find(expected.begin(), expected.end(), "e4"));
  EXPECT_EQ(names_in(0), expected) << "count and reads by index inside the hold";
  // A call that closes the gaps and then fails is rolled back whole, and
  // the gaps it had closed are closed again later.
  ASSERT_EQ(pb_delete_entry_by_unique_id(0, uid_of_e6.c_str()), 0);
  expected.erase(std::find(expected.begin(), expected.end(), "e6"));
  int32_t index = 2;
  EXPECT_EQ(pb_write_entry(0, &index, "<contact><unclosed></contact>"), 3);
  // A new entry takes the place after the last, and a delete by index
  // deletes the entry that a read at that index shows.
  index = -1;
  ASSERT_EQ(pb_write_entry(0, &index, entry_document("new").c_str()), 0);
  expected.push_back("new");
  EXPECT_EQ(index, static_cast<int32_t>(expected.size()) - 1);
  EXPECT_EQ(element_text(read_document(0, 3), "realName"), expected[3]);
  ASSERT_EQ(pb_delete_entry(0, 3), 0);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(names_in(0), expected);
  ASSERT_EQ(pb_unlock(), 0);
  EXPECT_EQ(names_in(0), expected);
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(store_test, a_move_within_one_book_keeps_the_order_without_gaps) {
  add_all(0, names_of(6, "e"));
  ASSERT_EQ(pb_lock(), 0);
  for (const int from : {0, 2}) {  // e0, then e3 (after e0 moved away)
    const std::string uid = uid_text_at(0, from);
    char *document = nullptr;
    ASSERT_EQ(pb_read_entry_by_unique_id(0, uid.c_str(), &document), 0);
    int32_t index = -1;
    const int32_t written = pb_write_entry(0, &index, document);
    pb_free_buffer(document);
    ASSERT_EQ(written, 0);
    EXPECT_EQ(index, 6) << "the copy goes after every entry still there";
    ASSERT_EQ(pb_delete_entry_by_unique_id(0, uid.c_str()), 0);
  }
  ASSERT_EQ(pb_unlock(), 0);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"e1", "e2", "e4", "e5", "e0", "e3"}));
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// What another process sees in one snapshot of the database: "" when the
// book's positions run from 0 without gaps and every entry has its
// document, else what is wrong.
std::string gaps_seen(sqlite3 *db, int32_t book) {
  sqlite3_stmt *s = nullptr;
  const std::string sql =
      "SELECT count(*), coalesce(min(position), 0), coalesce(max(position), -1),"
      " sum(NOT EXISTS (SELECT 1 FROM documents d WHERE d.book = e.book AND d.uid = e.uid))"
      " FROM entries e WHERE book = " + std::to_string(book);
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return "cannot prepare";
  std::string problem;
  if (sqlite3_step(s) != SQLITE_ROW) {
    problem = std::string("cannot read: ") + sqlite3_errmsg(db);
  } else {
    const int64_t count = sqlite3_column_int64(s, 0), first = sqlite3_column_int64(s, 1),
                  last = sqlite3_column_int64(s, 2), missing = sqlite3_column_int64(s, 3);
    if (first != 0 || last != count - 1 || missing != 0)
      problem = std::to_string(count) + " entries at " + std::to_string(first) + " to " +
                std::to_string(last) + ", " + std::to_string(missing) + " without a document";
  }
  sqlite3_finalize(s);
  return problem;
}

// One process moves entries between two books, many per lock hold, as
// move_entries_by_uid does; another watches both books, snapshot after
// snapshot, straight in the database and through the store's reads.
TEST_F(across_processes, another_process_never_sees_a_gap_while_entries_move) {
  int32_t target = -1;
  ASSERT_EQ(pb_create_new_book("Target", &target), 0);
  add_all(0, names_of(150, "e"));
  channel started, stop;
  const pid_t mover = fork();
  ASSERT_NE(mover, -1);
  if (mover == 0) {
    alarm(60);  // never outlives a parent that stopped early
    std::mt19937 random(7);
    started.signal();
    for (int round = 0; round < 40; ++round) {
      const int32_t from = round % 2 == 0 ? 0 : target, to = round % 2 == 0 ? target : 0;
      if (pb_lock() != 0) _exit(1);
      int32_t count = 0;
      if (pb_get_num_entries(from, &count) != 0) _exit(2);
      std::vector<std::string> uids;
      for (int32_t i = 0; i < count; ++i)
        if (random() % 3 != 0) uids.push_back(uid_text_at(from, i));
      for (const auto &uid : uids) {
        char *document = nullptr;
        if (pb_read_entry_by_unique_id(from, uid.c_str(), &document) != 0) _exit(3);
        int32_t index = -1;
        const int32_t written = pb_write_entry(to, &index, document);
        pb_free_buffer(document);
        if (written != 0 || pb_delete_entry_by_unique_id(from, uid.c_str()) != 0) _exit(4);
      }
      if (pb_unlock() != 0) _exit(5);
    }
    stop.wait();
    _exit(0);
  }
  ASSERT_TRUE(started.wait());
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  int snapshots = 0, status = -1;
  for (bool mover_done = false; !mover_done; ++snapshots) {
    for (const int32_t book : {int32_t{0}, target}) {
      const std::string seen = gaps_seen(db, book);
      ASSERT_EQ(seen, "") << "book " << book << ", snapshot " << snapshots;
      // Through the store: every index below the count reads, unless a
      // commit in between made the book smaller.
      int32_t count = 0;
      ASSERT_EQ(pb_get_num_entries(book, &count), 0);
      for (int32_t i = 0; i < count; ++i) {
        char *document = nullptr;
        const int32_t rc = pb_read_entry(book, i, &document);
        pb_free_buffer(document);
        if (rc == 0) continue;
        int32_t now = 0;
        ASSERT_EQ(pb_get_num_entries(book, &now), 0);
        ASSERT_LE(now, i) << "entry " << i << " of book " << book << " did not read";
        break;
      }
    }
    mover_done = waitpid(mover, &status, WNOHANG) == mover;
    if (snapshots % 64 == 0) stop.signal();  // the mover waits for one at its end
  }
  sqlite3_close(db);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the mover failed";
  EXPECT_GT(snapshots, 10);
  EXPECT_EQ(entry_count(0) + entry_count(target), 150);
}

TEST_F(store_test, a_database_with_documents_in_the_entry_rows_is_upgraded_in_order) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  const std::string first = entry_document("first"), second = entry_document("second");
  const auto stamped = [](std::string document, int uid) {
    return document.insert(document.rfind("</contact>"),
                           "<uniqueid>" + std::to_string(uid) + "</uniqueid>");
  };
  const std::string sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE books(id INTEGER PRIMARY KEY CHECK (id BETWEEN 0 AND 255),"
      "  name TEXT NOT NULL, modified INTEGER NOT NULL);"
      "CREATE TABLE entries(book INTEGER NOT NULL, position INTEGER NOT NULL,"
      "  uid INTEGER NOT NULL, document TEXT NOT NULL,"
      "  PRIMARY KEY (book, position)) WITHOUT ROWID;"
      "CREATE UNIQUE INDEX entries_by_uid ON entries(book, uid);"
      "CREATE TABLE uid_counters(book INTEGER PRIMARY KEY, next INTEGER NOT NULL);"
      "CREATE TABLE settings(name TEXT PRIMARY KEY, value INTEGER);"
      "INSERT INTO books VALUES (0, 'Phonebook', 1), (255, 'Internal numbers', 1);"
      "INSERT INTO entries VALUES (0, 0, 7, '" + stamped(second, 7) + "'),"
      " (0, 1, 3, '" + stamped(first, 3) + "');"
      "INSERT INTO uid_counters VALUES (0, 8);"
      "PRAGMA user_version=1;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(uids_in(0), (std::vector<int64_t>{7, 3}));
  EXPECT_EQ(pb_delete_entry_by_unique_id(0, "7"), 0);
  EXPECT_EQ(add_entry(0, entry_document("third")), 1);
  EXPECT_EQ(uids_in(0), (std::vector<int64_t>{3, 8}));
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

}  // namespace
