// Changes the store does not keep must not read as success: a failing
// release of the store lock (the store commits the hold there), a copy that
// leaves an unusable book behind, a move into the book it comes from.
#include <string>

#include "tests/admin/admin_fixture.h"

namespace {

using namespace admin_fixture;

class lost_results : public admin_test {};

// When everything else succeeded, pb_unlock's result is the result
// (create_book gives -1 as the id); an earlier failure stays the result.
TEST_F(lost_results, a_failing_unlock_is_the_result_of_every_change) {
  const struct {
    const char *call;
    const char *result;
  } cases[] = {
      {"pb.write_entry({uid=11}, 2)", "8"},
      {"pb.delete_entry(0, 2)", "8"},
      {"pb.delete_entry_by_uid(11, 2)", "8"},
      {"pb.delete_entries_by_uid({11, 12}, 2)", "8"},
      {"pb.copy_entries_by_uid({11}, 3, 2)", "8"},
      {"pb.move_entries_by_uid({11}, 3, 2)", "8"},
      {"pb.set_book_name(2, 'Two')", "8"},
      {"pb.create_book('New', -1)", "8, -1"},
      {"pb.create_book('Copy', 2)", "8, -1"},
      {"pb.delete_book(3)", ""},
      // The first failure stays the result.
      {"pb.delete_entries_by_uid({11, 99}, 2)", "1"},
      {"pb.delete_entries_by_uid({11, 'x'}, 2)", "10"},
      {"pb.set_book_name(77, 'None')", "1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    fake_store::reset();
    fake_store::add_book(2, "Two");
    fake_store::add_book(3, "Three");
    fill(2, {11, 12});
    fake_store::fail("pb_unlock", 8);
    EXPECT_EQ(run(std::string("return ") + c.call), c.result);
    EXPECT_FALSE(fake_store::lock_held());
  }
}

TEST_F(lost_results, a_failing_copy_removes_the_book_it_made) {
  fake_store::add_book(2, "Two");
  fill(2, {11, 12});
  fake_store::fail("pb_copy_book", 6);
  EXPECT_EQ(run("return pb.create_book('Copy', 2)"), "6, -1");
  EXPECT_FALSE(fake_store::has_book(1)) << "the new book is left behind";
  EXPECT_EQ(fake_store::log(), (lines{"pb_lock()", R"(pb_create_new_book("Copy"))",
                                      "pb_copy_book(2,1)", "pb_delete_phonebook(1)",
                                      "pb_unlock()"}));
  // Book ids do not run out however often the copy fails.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(run("return pb.create_book('Copy', 2)"), "6, -1");
  fake_store::reset();
  fake_store::add_book(2, "Two");
  EXPECT_EQ(run("return pb.create_book('Copy', 2)"), "0, 1");
}

TEST_F(lost_results, a_move_into_its_own_book_changes_nothing) {
  fake_store::add_book(2, "Two");
  fill(2, {11, 12, 13});
  const std::string before = uids(2);
  EXPECT_EQ(run("return pb.move_entries_by_uid({11, 12}, 2, 2)"), "0");
  select(2);
  EXPECT_EQ(run("return pb.move_entries_by_uid({13}, 2)"), "0");
  EXPECT_EQ(uids(2), before);
  EXPECT_TRUE(fake_store::log().empty());
  // The list is checked as by every other walk.
  EXPECT_EQ(run("return pb.move_entries_by_uid({11, 'x'}, 2, 2)"), "10");
  EXPECT_EQ(run("return pb.move_entries_by_uid({11, 1.5}, 2, 2)"), "10");
  EXPECT_EQ(run("return pb.move_entries_by_uid(7, 2, 2)"), "10");
  // A copy into the same book still duplicates, as asked.
  EXPECT_EQ(run("return pb.copy_entries_by_uid({11}, 2)"), "0");
  EXPECT_EQ(uids(2), before + ",11");
}

}  // namespace
