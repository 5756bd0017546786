// Sorted book reads whose store reads fail part way (a concurrent change
// deleted entries, the internal numbers book cannot be read): the read
// returns what it gathered, sorted, as a direct read returns what it read,
// and the sorted list is empty afterwards.
#include <string>

#include "tests/book/book_fixture.h"
#include "api/libphonebooklua.h"

namespace {

using namespace book_test;

class interrupted_read : public fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    // Names in reverse store order, times rising with the index.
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

TEST_F(interrupted_read, a_failing_entry_read_keeps_the_entries_before_it_sorted) {
  fake_store::fail("pb_read_entry", 4, 0, "0,7");
  const struct {
    const char *call;
    const char *entries;
  } cases[] = {
      {"pb.read_book(0, 0, pb.sort_by_name)", "n9/0 n8/1 n7/2 n6/3 n5/4 n4/5 n3/6"},  // direct
      {"pb.read_book(0, 0, pb.sort_by_modified)", "n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0"},
      {"pb.read_book(1, 0, pb.sort_by_name)", "n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0"},
      {"pb.read_book(0, 3, pb.sort_by_modified)", "n3/6 n4/5 n5/4"},
      {"pb.read_book(0, 0, 5)", "n9/0 n8/1 n7/2 n6/3 n5/4 n4/5 n3/6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    fake_store::clear_log();
    EXPECT_EQ(brief(c.call), c.entries);
    EXPECT_EQ(fake_store::log().back(), "pb_read_entry(0,7)") << "nothing read after the failure";
  }
}

TEST_F(interrupted_read, a_failing_internal_numbers_book_keeps_the_main_book_sorted) {
  fake_store::fail("pb_get_num_entries", 3, 0, "255");
  EXPECT_EQ(brief("pb.read_book(1, 0, pb.sort_by_name)"),
            "n0/9 n1/8 n2/7 n3/6 n4/5 n5/4 n6/3 n7/2 n8/1 n9/0");
  EXPECT_EQ(brief("pb.read_internal_numbers_book(0, pb.sort_by_name)"), "");
  fake_store::reset();
  fake_store::add_entry(0, entry("main", "1", 10));
  fake_store::add_entry(255, entry("int b", "2", 50));
  fake_store::add_entry(255, entry("int a", "3", 500));
  fake_store::fail("pb_read_entry", 3, 0, "255,1");
  EXPECT_EQ(brief("pb.read_book(1, 0, pb.sort_by_modified)"), "int b/0 main/0");
  EXPECT_EQ(brief("pb.read_internal_numbers_book(0, pb.sort_by_modified)"), "int b/0");
}

}  // namespace
