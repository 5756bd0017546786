// Copying and moving entries between books by uid list.
#include "tests/admin/admin_fixture.h"

namespace {

using admin_fixture::admin_test;
using admin_fixture::fill;
using admin_fixture::lines;
using admin_fixture::uids;

// Book 2 is the selected source and book 1 the target of most calls. The 99 already in book 1
// shows that copies are added behind what the target holds.
class entry_transfer : public admin_test {
 protected:
  void SetUp() override {
    admin_test::SetUp();
    fake_store::add_book(1, "One");
    fake_store::add_book(2, "Two");
    fill(1, {99});
    fill(2, {31, 32, 33});
    // Comes last because select also clears the log, so each test starts with an empty one.
    select(2);
  }
};

// The calls of one item: read from source, write to target as a new entry,
// give the document back and, for a move, delete from the source.
lines item_calls(int source, int target, const char *uid, bool move) {
  const std::string text = std::string("\"") + uid + "\"";
  lines calls{"pb_read_entry_by_unique_id(" + std::to_string(source) + "," + text + ")",
              "pb_write_entry(" + std::to_string(target) + ",-1)", "pb_free_buffer()"};
  // The delete comes after the write has succeeded and the document has been given back, so a
  // failure on the way leaves the entry in the source.
  if (move)
    calls.push_back("pb_delete_entry_by_unique_id(" + std::to_string(source) + "," + text + ")");
  return calls;
}

// One lock hold spans the whole list, not one per item: copying two items gives 1 + 3 + 3 + 1 = 8
// lines. An empty list leaves just the two lock calls.
lines under_lock(std::initializer_list<lines> items) {
  lines out{"pb_lock()"};
  for (const lines &item : items) out.insert(out.end(), item.begin(), item.end());
  out.push_back("pb_unlock()");
  return out;
}

TEST_F(entry_transfer, copies_and_moves_the_selected_books_entries_as_new_entries) {
  // Every write asks for index -1, although the store reports the new
  // index back through the same variable after each one.
  EXPECT_EQ(run("return pb.copy_entries_by_uid({31, 32, 33}, 1)"), "0");
  EXPECT_EQ(fake_store::log(), under_lock({item_calls(2, 1, "31", false),
                                           item_calls(2, 1, "32", false),
                                           item_calls(2, 1, "33", false)}));
  EXPECT_EQ(uids(1), "99,31,32,33");
  EXPECT_EQ(uids(2), "31,32,33");
  // The documents travel unchanged.
  EXPECT_EQ(fake_store::written(),
            (lines{admin_fixture::contact(31), admin_fixture::contact(32),
                   admin_fixture::contact(33)}));

  // Puts the target back to 99 alone, so the move starts from the same books as the copy did.
  fill(1, {99});
  fake_store::clear_log();
  EXPECT_EQ(run("return pb.move_entries_by_uid({31, 32, 33}, 1)"), "0");
  EXPECT_EQ(fake_store::log(), under_lock({item_calls(2, 1, "31", true),
                                           item_calls(2, 1, "32", true),
                                           item_calls(2, 1, "33", true)}));
  EXPECT_EQ(uids(1), "99,31,32,33");
  EXPECT_EQ(uids(2), "");
}

TEST_F(entry_transfer, an_explicit_source_and_a_target_equal_to_it) {
  EXPECT_EQ(run("return pb.copy_entries_by_uid({99}, 2, 1, 'extra')"), "0");
  EXPECT_EQ(uids(2), "31,32,33,99");
  EXPECT_EQ(run("return pb.copy_entries_by_uid({31}, 2, 2)"), "0");
  EXPECT_EQ(uids(2), "31,32,33,99,31");
  // A move within one book changes nothing and asks nothing of the store.
  EXPECT_EQ(run("return pb.move_entries_by_uid({32}, 2)"), "0");
  EXPECT_EQ(uids(2), "31,32,33,99,31");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_lock()", "pb_read_entry_by_unique_id(1,\"99\")", "pb_write_entry(2,-1)",
                   "pb_free_buffer()", "pb_unlock()",
                   "pb_lock()", "pb_read_entry_by_unique_id(2,\"31\")", "pb_write_entry(2,-1)",
                   "pb_free_buffer()", "pb_unlock()"}));
}

// Nothing is rolled back: item 1 stays done and item 3 is not started, whichever call fails at
// item 2. A failed read hands out no document, hence no pb_free_buffer in those rows; after a
// failed write the document is still given back, and a move skips the delete.
TEST_F(entry_transfer, a_failure_at_item_two_stops_with_its_result) {
  const struct {
    const char *name;
    bool move;
    const char *failing_call;
    lines item_2;  // the calls made for item 2
    const char *source_left;
    const char *target;
  } cases[] = {
      {"copy, read fails", false, "pb_read_entry_by_unique_id",
       {"pb_read_entry_by_unique_id(2,\"32\")"}, "31,32,33", "99,31"},
      {"copy, write fails", false, "pb_write_entry",
       {"pb_read_entry_by_unique_id(2,\"32\")", "pb_write_entry(1,-1)", "pb_free_buffer()"},
       "31,32,33", "99,31"},
      {"move, read fails", true, "pb_read_entry_by_unique_id",
       {"pb_read_entry_by_unique_id(2,\"32\")"}, "32,33", "99,31"},
      {"move, write fails: not deleted", true, "pb_write_entry",
       {"pb_read_entry_by_unique_id(2,\"32\")", "pb_write_entry(1,-1)", "pb_free_buffer()"},
       "32,33", "99,31"},
      {"move, delete fails: in both books", true, "pb_delete_entry_by_unique_id",
       item_calls(2, 1, "32", true), "32,33", "99,31,32"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The reset drops the books and the last case's fault, so the books are built again. The
    // selection is not set again, yet the source is still book 2 from SetUp: the shared selection
    // outlives the reset.
    fake_store::reset();
    fake_store::add_book(1, "One");
    fake_store::add_book(2, "Two");
    fill(1, {99});
    fill(2, {31, 32, 33});
    // The 2 picks the second call of that name. Each item makes one call of each kind, so the
    // second call belongs to uid 32.
    fake_store::fail(c.failing_call, 4, 2);
    const std::string function = c.move ? "move_entries_by_uid" : "copy_entries_by_uid";
    EXPECT_EQ(run("return pb." + function + "({31, 32, 33}, 1)"), "4");
    EXPECT_EQ(fake_store::log(), under_lock({item_calls(2, 1, "31", c.move), c.item_2}));
    EXPECT_EQ(uids(2), c.source_left);
    EXPECT_EQ(uids(1), c.target);
    EXPECT_EQ(fake_store::buffers_out(), 0);
  }
}

TEST_F(entry_transfer, a_move_whose_first_delete_fails_leaves_the_entry_in_both_books) {
  fake_store::fail("pb_delete_entry_by_unique_id", 3);
  EXPECT_EQ(run("return pb.move_entries_by_uid({31, 32}, 1)"), "3");
  // Uid 32 is not read. The copy of 31 is not taken back from book 1, so repeating the move would
  // write it again and leave 99,31,31 there.
  EXPECT_EQ(fake_store::log(), under_lock({item_calls(2, 1, "31", true)}));
  EXPECT_EQ(uids(1), "99,31");
  EXPECT_EQ(uids(2), "31,32,33");
}

TEST_F(entry_transfer, the_walk_stops_at_an_item_that_is_not_an_integer) {
  EXPECT_EQ(run("return pb.copy_entries_by_uid({31, 32, {}, 33}, 1)"), "10");
  EXPECT_EQ(fake_store::log(),
            under_lock({item_calls(2, 1, "31", false), item_calls(2, 1, "32", false)}));
  fake_store::clear_log();
  // The nil lies inside the list's length of 3, so it counts as a bad item and not as the end of
  // the list; 33 has already been moved by then.
  EXPECT_EQ(run("return pb.move_entries_by_uid({33, nil, 31}, 1)"), "10");
  EXPECT_EQ(fake_store::log(), under_lock({item_calls(2, 1, "33", true)}));
  EXPECT_EQ(uids(2), "31,32");
}

// Fewer than two arguments give 10, then the book arguments are read as integers, and only then is
// the list looked at. That is why (nil, nil) raises the error for argument 2 while (7, 1) gives
// 10. An explicit nil source is an error and does not mean the selected book.
TEST_F(entry_transfer, counts_and_reads_its_arguments_before_the_lock) {
  const struct {
    const char *chunk;
    const char *result;
  } cases[] = {
      {"return pb.copy_entries_by_uid({31})", "10"},
      {"return pb.move_entries_by_uid({31})", "10"},
      {"return pb.copy_entries_by_uid()", "10"},
      {"return pb.copy_entries_by_uid(7, 1)", "10"},
      {"return pb.move_entries_by_uid('31', 1, 2)", "10"},
      {"return pb.copy_entries_by_uid({31}, 'x')",
       "error: bad argument #2 to 'copy_entries_by_uid' (number expected, got string)"},
      {"return pb.move_entries_by_uid({31}, 1, nil)",
       "error: bad argument #3 to 'move_entries_by_uid' (number expected, got nil)"},
      {"return pb.copy_entries_by_uid(nil, nil)",
       "error: bad argument #2 to 'copy_entries_by_uid' (number expected, got nil)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(run(c.chunk), c.result);
  }
  EXPECT_TRUE(fake_store::log().empty());

  // An empty list succeeds but still takes and releases the lock, unlike a move within one book.
  EXPECT_EQ(run("return pb.copy_entries_by_uid({}, 1)"), "0");
  EXPECT_EQ(run("return pb.move_entries_by_uid({}, 1, 2)"), "0");
  EXPECT_EQ(fake_store::log(), (lines{"pb_lock()", "pb_unlock()", "pb_lock()", "pb_unlock()"}));
}

}  // namespace
