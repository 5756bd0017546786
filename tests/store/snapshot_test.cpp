// A whole-book read (pb_get_num_entries, then pb_read_entry from 0 up) and
// a walk over the books (pb_get_phonebook_name_modtime from book 0 along
// the next ids) each see one snapshot, while another process keeps
// changing the store: nothing that exists the whole time is ever left out.
// Reads that do not continue a walk see every change committed before them.
#include <chrono>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/store/churner.h"
#include "tests/store/store_fixture.h"

namespace {

using std::chrono::steady_clock;

// Reads the book as the module's book reads do; "" when every entry named
// "keep..." came once and nothing failed, else what went wrong.
std::string read_like_the_module(int32_t book, size_t kept, int &entries_read) {
  int32_t count = 0;
  if (pb_get_num_entries(book, &count) != 0) return "the count failed";
  std::multiset<std::string> seen;
  for (int32_t i = 0; i < count; ++i) {
    char *document = nullptr;
    if (pb_read_entry(book, i, &document) != 0)
      return "entry " + std::to_string(i) + " of " + std::to_string(count) + " did not read";
    const std::string name = element_text(document, "realName");
    pb_free_buffer(document);
    if (name.rfind("keep", 0) == 0) seen.insert(name);
    ++entries_read;
  }
  if (seen.size() != kept || std::set<std::string>(seen.begin(), seen.end()).size() != kept)
    return std::to_string(seen.size()) + " entries to keep seen, " +
           std::to_string(std::set<std::string>(seen.begin(), seen.end()).size()) +
           " of them distinct, of " + std::to_string(kept);
  return "";
}

// The entries named "keep..." stay the whole time; the churner's come and
// go.
TEST_F(across_processes, a_whole_book_read_sees_every_entry_that_stays_while_others_come_and_go) {
  constexpr int32_t book = 0;
  constexpr size_t kept = 3000;
  ASSERT_EQ(pb_lock(), 0);
  for (size_t i = 0; i < kept; ++i)
    add_entry(book, entry_document("keep " + std::to_string(i * 7919 % 10007)));
  ASSERT_EQ(pb_unlock(), 0);
  churner changes(book);
  int reads = 0, entries_read = 0;
  const auto until = steady_clock::now() + std::chrono::seconds(4);
  std::string problem;
  while (problem.empty() && (reads < 20 || steady_clock::now() < until) && reads < 400) {
    problem = read_like_the_module(book, kept, entries_read);
    ++reads;
  }
  EXPECT_TRUE(changes.stop()) << "the churner failed";
  EXPECT_EQ(problem, "") << "read " << reads;
  EXPECT_GT(entries_read, static_cast<int>(kept) * 20);
}

// A read by index that continues no walk is served from one state of the
// book: while the churner adds and deletes entries (never fewer than 39 of
// its own), every index below the book's smallest size reads, and reads an
// entry, never "no such entry".
TEST_F(across_processes, a_read_by_index_outside_a_walk_sees_one_state_of_the_book) {
  constexpr int32_t book = 0;
  constexpr int32_t kept = 200, always_there = kept + 39;
  ASSERT_EQ(pb_lock(), 0);
  for (int32_t i = 0; i < kept; ++i)
    add_entry(book, entry_document("keep " + std::to_string(i * 7919 % 10007)));
  ASSERT_EQ(pb_unlock(), 0);
  churner changes(book);
  // Let it reach its 40 entries.
  while (entry_count(book) < kept + 40) usleep(1000);
  int reads = 0;
  std::string problem;
  const auto until = steady_clock::now() + std::chrono::seconds(3);
  while (problem.empty() && steady_clock::now() < until) {
    // From the top down, so that no read is the next step of a walk.
    for (int32_t i = always_there - 1; i >= 0 && problem.empty(); --i, ++reads) {
      char *document = nullptr;
      const int32_t rc = pb_read_entry(book, i, &document);
      if (rc != 0 || element_text(document ? document : "", "realName").empty())
        problem = "index " + std::to_string(i) + ": result " + std::to_string(rc);
      pb_free_buffer(document);
    }
  }
  EXPECT_TRUE(changes.stop()) << "the churner failed";
  EXPECT_EQ(problem, "") << "read " << reads;
}

// The books 0, 1, 2, 4, 5 and 255 exist the whole time; the churner deletes
// book 3 and makes it again (the lowest free id), one commit each.
TEST_F(across_processes, a_book_list_sees_every_book_that_stays_while_another_comes_and_goes) {
  int32_t made = -1;
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(pb_create_new_book("book", &made), 0);
  ASSERT_EQ(made, 5);
  channel started, stop;
  const pid_t churner = fork();
  ASSERT_NE(churner, -1);
  if (churner == 0) {
    alarm(60);
    started.signal();
    for (int round = 1;; ++round) {
      if (pb_delete_phonebook(3) != 0) _exit(1);
      int32_t again = -1;
      if (pb_create_new_book("again", &again) != 0 || again != 3) _exit(2);
      if (round % 16 == 0 && stop.poll()) _exit(0);
    }
  }
  ASSERT_TRUE(started.wait());
  const std::set<int32_t> staying = {0, 1, 2, 4, 5, 255};
  std::string problem;
  int lists = 0;
  for (; lists < 2000 && problem.empty(); ++lists) {
    std::set<int32_t> seen;
    for (int32_t book = 0; book != -1;) {
      char *name = nullptr;
      int32_t next = -1, modified = 0;
      if (pb_get_phonebook_name_modtime(book, &name, &next, &modified) != 0) {
        problem = "book " + std::to_string(book) + " did not read";
        break;
      }
      pb_free_buffer(name);
      seen.insert(book);
      book = next;
    }
    for (const int32_t book : staying)
      if (problem.empty() && !seen.count(book))
        problem = "book " + std::to_string(book) + " was left out";
  }
  stop.signal();
  EXPECT_TRUE(child_succeeded(churner)) << "the churner failed";
  EXPECT_EQ(problem, "") << "list " << lists;
}

// A walk's snapshot serves only the walk's own next step.  Everything else
// sees what another process committed: a read by another index, a read of
// another book, a new count, and the next list of books.
TEST_F(across_processes, reads_beside_a_walk_see_changes_committed_before_them) {
  for (const char *name : {"a", "b", "c", "d"}) add_entry(0, entry_document(name));
  int32_t other = -1;
  ASSERT_EQ(pb_create_new_book("other", &other), 0);
  add_entry(other, entry_document("x"));
  // Another process makes each change when asked (a fork would close this
  // process's connections, and the walk with them): '0' and '1' add entries
  // of these names (first and second in the book), 'b' makes a book,
  // 'q' ends it.
  channel asked, done;
  const pid_t helper = fork();
  ASSERT_NE(helper, -1);
  if (helper == 0) {
    alarm(60);
    for (char what = 0; asked.wait(&what) && what != 'q';) {
      int32_t index = -1, made = -1;
      const std::string name(1, what);
      const int32_t rc = what == 'b' ? pb_create_new_book("late", &made)
                                     : pb_write_entry(0, &index, entry_document(name).c_str());
      done.signal(rc == 0 && (what == 'b' || index == what - '0') ? 'y' : 'n');
    }
    _exit(0);
  }
  const auto change_elsewhere = [&](char what) {
    asked.signal(what);
    char answer = 0;
    EXPECT_TRUE(done.wait(&answer) && answer == 'y') << "change " << what;
  };
  int32_t count = 0;
  ASSERT_EQ(pb_get_num_entries(0, &count), 0);
  EXPECT_EQ(element_text(read_document(0, 0), "realName"), "a");
  change_elsewhere('0');  // stands first: every later entry moves up
  EXPECT_EQ(element_text(read_document(0, 3), "realName"), "c") << "index 3, not the next one";
  ASSERT_EQ(pb_get_num_entries(0, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(element_text(read_document(0, 0), "realName"), "0");
  change_elsewhere('1');
  EXPECT_EQ(element_text(read_document(other, 1), "realName"), "") << "another book";
  EXPECT_EQ(element_text(read_document(0, 1), "realName"), "1")
      << "the walk ended with the read of another book";
  // A list of books, begun before a book is made and finished after it.
  char *name = nullptr;
  int32_t next = -1, modified = 0;
  ASSERT_EQ(pb_get_phonebook_name_modtime(0, &name, &next, &modified), 0);
  pb_free_buffer(name);
  change_elsewhere('b');
  std::vector<int32_t> listed = {0};
  for (int32_t book = next; book != -1; listed.push_back(book), book = next) {
    ASSERT_EQ(pb_get_phonebook_name_modtime(book, &name, &next, &modified), 0);
    pb_free_buffer(name);
  }
  EXPECT_EQ(listed, (std::vector<int32_t>{0, other, 255})) << "the list that began before it";
  ASSERT_EQ(pb_get_phonebook_name_modtime(0, &name, &next, &modified), 0);
  pb_free_buffer(name);
  EXPECT_EQ(next, other);
  ASSERT_EQ(pb_get_phonebook_name_modtime(other, &name, &next, &modified), 0);
  pb_free_buffer(name);
  EXPECT_EQ(next, other + 1) << "the next list sees the new book";
  asked.signal('q');
  EXPECT_TRUE(child_succeeded(helper));
}

}  // namespace
