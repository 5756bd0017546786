// Deleting entries by index, by unique id and by uid list.
#include "tests/admin/admin_fixture.h"

namespace {

using admin_fixture::admin_test;
using admin_fixture::fill;
using admin_fixture::lines;
using admin_fixture::uids;

class entry_deletion : public admin_test {
 protected:
  void SetUp() override {
    admin_test::SetUp();
    fake_store::add_book(1, "One");
    fake_store::add_book(2, "Two");
    fill(0, {11, 12, 13, 14});
    fill(1, {21, 22, 23, 24});
    fill(2, {31, 32, 33});
    select(2);
  }
};

TEST_F(entry_deletion, delete_entry_works_on_the_given_or_the_selected_book) {
  EXPECT_EQ(run("return pb.delete_entry(1)"), "0");
  EXPECT_EQ(uids(2), "31,33");
  // Arguments after the book change nothing.
  EXPECT_EQ(run("return pb.delete_entry(3, 1, 'extra')"), "0");
  EXPECT_EQ(uids(1), "21,22,23");
  // The store's failure comes back unchanged (the fake's "unknown" is 1).
  EXPECT_EQ(run("return pb.delete_entry(9, 0)"), "1");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_lock()", "pb_delete_entry(2,1)", "pb_unlock()",
                   "pb_lock()", "pb_delete_entry(1,3)", "pb_unlock()",
                   "pb_lock()", "pb_delete_entry(0,9)", "pb_unlock()"}));
}

TEST_F(entry_deletion, argument_errors_come_before_the_lock) {
  const struct {
    const char *chunk;
    const char *error;
  } cases[] = {
      {"pb.delete_entry(3, nil)",
       "error: bad argument #2 to 'delete_entry' (number expected, got nil)"},
      {"pb.delete_entry()",
       "error: bad argument #1 to 'delete_entry' (number expected, got no value)"},
      {"pb.delete_entry_by_uid('x', 1)",
       "error: bad argument #1 to 'delete_entry_by_uid' (number expected, got string)"},
      {"pb.delete_entry_by_uid(11, {})",
       "error: bad argument #2 to 'delete_entry_by_uid' (number expected, got table)"},
      {"pb.delete_entries_by_uid({11}, nil)",
       "error: bad argument #2 to 'delete_entries_by_uid' (number expected, got nil)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(run(c.chunk), c.error);
  }
  EXPECT_TRUE(fake_store::log().empty());
}

TEST_F(entry_deletion, delete_entry_by_uid_hands_the_store_signed_decimal_text) {
  fill(2, {31, -7, 33});
  EXPECT_EQ(run("return pb.delete_entry_by_uid(-7)"), "0");
  // The id -1; with single precision 2^32, beyond 32 bits: it saturates.
  EXPECT_EQ(run("return pb.delete_entry_by_uid(4294967295, 0)"), "1");
  EXPECT_EQ(run("return pb.delete_entry_by_uid(-2147483648, 77)"), "1");  // unknown book
  const std::string saturated = per_precision("-1", "2147483647");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_lock()", "pb_delete_entry_by_unique_id(2,\"-7\")", "pb_unlock()",
                   "pb_lock()", "pb_delete_entry_by_unique_id(0,\"" + saturated + "\")",
                   "pb_unlock()",
                   "pb_lock()", "pb_delete_entry_by_unique_id(77,\"-2147483648\")",
                   "pb_unlock()"}));
  EXPECT_EQ(uids(2), "31,33");
}

TEST_F(entry_deletion, a_list_that_is_not_a_table_is_refused_without_the_lock) {
  for (const char *chunk : {"return pb.delete_entries_by_uid(5)",
                            "return pb.delete_entries_by_uid()",
                            "return pb.delete_entries_by_uid('11', 0)",
                            "return pb.delete_entries_by_uid(nil, 0)"}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(run(chunk), "10");
  }
  EXPECT_TRUE(fake_store::log().empty());
}

// The walk over the list, seen through the deletions it makes in book 0.
TEST_F(entry_deletion, the_walk_stops_at_the_first_item_that_is_not_an_integer) {
  const struct {
    const char *list;
    const char *result;
    lines deleted;  // uid texts, in call order
    const char *left;
  } cases[] = {
      {"{}", "0", {}, "11,12,13,14"},
      {"{11, 12, 13, 14}", "0", {"11", "12", "13", "14"}, ""},
      {"{14, 11}", "0", {"14", "11"}, "12,13"},
      {"{11, 12, {}, 14}", "10", {"11", "12"}, "13,14"},
      {"{11, 12, '13', 14}", "10", {"11", "12"}, "13,14"},  // strings are not ids
      {"{11, 12.5, 13}", "10", {"11"}, "12,13,14"},
      {"{11, nil, 13}", "10", {"11"}, "12,13,14"},  // the hole lies inside #list
      // {11, 12} then [10] = 14: #list is 2, the walk ends before the hole.
      {"(function() local t = {11, 12}; t[10] = 14; return t end)()", "0", {"11", "12"},
       "13,14"},
      // {11, 12} then [4] = 14: the table grows to #list 4, the hole at 3 is
      // inside.
      {"(function() local t = {11, 12}; t[4] = 14; return #t == 4 and t or {} end)()", "10",
       {"11", "12"}, "13,14"},
      {"{[1] = 11, [2] = 12, x = 13}", "0", {"11", "12"}, "13,14"},
      // Ids travel as signed decimal text; the store refuses ids it lacks.
      // 4294967295 is 2^32 with single precision: no 32-bit id.
      {"{4294967295, 11}", per_precision("1", "10"),
       single_precision_numbers ? lines{} : lines{"-1"}, "11,12,13,14"},
      {"{2^32, 11}", "10", {}, "11,12,13,14"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    fill(0, {11, 12, 13, 14});
    fake_store::clear_log();
    EXPECT_EQ(run(std::string("return pb.delete_entries_by_uid(") + c.list + ", 0)"), c.result);
    lines expected{"pb_lock()"};
    for (const std::string &uid : c.deleted)
      expected.push_back("pb_delete_entry_by_unique_id(0,\"" + uid + "\")");
    expected.push_back("pb_unlock()");
    EXPECT_EQ(fake_store::log(), expected);
    EXPECT_EQ(uids(0), c.left);
  }
}

TEST_F(entry_deletion, a_failing_delete_stops_the_walk_with_its_result) {
  fake_store::fail("pb_delete_entry_by_unique_id", 8, 2);
  EXPECT_EQ(run("return pb.delete_entries_by_uid({31, 32, 33})"), "8");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_lock()", "pb_delete_entry_by_unique_id(2,\"31\")",
                   "pb_delete_entry_by_unique_id(2,\"32\")", "pb_unlock()"}));
  EXPECT_EQ(uids(2), "32,33");
  // An id the book lacks fails in the store the same way.
  fake_store::clear_log();
  EXPECT_EQ(run("return pb.delete_entries_by_uid({32, 99, 33}, 2, 'extra')"), "1");
  EXPECT_EQ(uids(2), "33");
}

}  // namespace
