// Book reads whose store reads fail part way (a concurrent change
// deleted entries, the internal numbers book cannot be read): the read
// returns what it gathered, sorted, as a direct read returns what it read,
// and the sorted list is empty afterwards.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/book/book_fixture.h"
#include "api/libphonebooklua.h"

namespace {

using namespace book_test;

class interrupted_read : public fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    fill();
  }
  // Names in reverse store order, times rising with the index.
  static void fill() {
    for (int i = 0; i < 10; ++i)
      fake_store::add_entry(0, entry("n" + std::to_string(9 - i), "1", 100 + i));
    fake_store::add_entry(255, entry("int b", "2", 50));
    fake_store::add_entry(255, entry("int a", "3", 500));
  }
  void TearDown() override {
    EXPECT_EQ(sortlist, nullptr);
    EXPECT_EQ(sortlist_end, nullptr);
    fixture::TearDown();
  }
};

// Each read mode against each failure: a read of the main book fails at
// index 7, the internal numbers book's count fails, its read fails at
// index 1.  Nothing is asked of the store after the failure.
TEST_F(interrupted_read, every_mode_returns_what_it_gathered_before_the_failure) {
  const struct {
    const char *call;
    const char *call_that_fails;
    const char *arguments;
  } failures[] = {
      {"pb_read_entry", "pb_read_entry(0,7)", "0,7"},
      {"pb_get_num_entries", "pb_get_num_entries(255)", "255"},
      {"pb_read_entry", "pb_read_entry(255,1)", "255,1"},
  };
  const char *const main_book = "n9/0 n8/1 n7/2 n6/3 n5/4 n4/5 n3/6 n2/7 n1/8 n0/9";
  const struct {
    const char *call;
    const char *entries[3];  // per failure, in the order above
  } modes[] = {
      {"pb.read_book(0, 0, pb.sort_by_name)",  // direct: book 255 is not read
       {"n9/0 n8/1 n7/2 n6/3 n5/4 n4/5 n3/6", main_book, main_book}},
      {"pb.read_book(1, 0, pb.sort_by_modified)",
       {"n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0", "n0/9 n1/8 n2/7 n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0",
        "n0/9 n1/8 n2/7 n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0 int b/0"}},
      {"pb.read_book(1, 0, pb.sort_by_name)",
       {"n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0", "n0/9 n1/8 n2/7 n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0",
        "int b/0 n0/9 n1/8 n2/7 n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0"}},
      {"pb.read_book(1, 0, 5)",  // another mode: store order, main book first
       {"n9/0 n8/1 n7/2 n6/3 n5/4 n4/5 n3/6", main_book,
        "n9/0 n8/1 n7/2 n6/3 n5/4 n4/5 n3/6 n2/7 n1/8 n0/9 int b/0"}},
      {"pb.read_book(1, 3, pb.sort_by_modified)",
       {"n3/6 n4/5 n5/4", "n0/9 n1/8 n2/7", "n0/9 n1/8 n2/7"}},
      {"pb.read_internal_numbers_book(0, pb.sort_by_modified)", {"int a/1 int b/0", "", "int b/0"}},
  };
  for (size_t f = 0; f < std::size(failures); ++f) {
    for (const auto &mode : modes) {
      SCOPED_TRACE(std::string(mode.call) + " with " + failures[f].call_that_fails + " failing");
      fake_store::reset();
      fill();
      fake_store::fail(failures[f].call, 4, 0, failures[f].arguments);
      fake_store::clear_log();
      EXPECT_EQ(brief(mode.call), mode.entries[f]);
      const std::vector<std::string> log = fake_store::log();
      const auto failed = std::find(log.begin(), log.end(), failures[f].call_that_fails);
      if (failed != log.end()) {
        EXPECT_EQ(failed + 1, log.end()) << "the store was asked after the failure";
      }
    }
  }
}

}  // namespace
