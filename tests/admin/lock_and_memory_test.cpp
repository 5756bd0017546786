// The store lock and the store's buffers on the paths that do not end in a
// plain result: a failed pb_lock, a Lua error raised by a list's __index
// while the lock is held, and memory exhaustion anywhere in a call.
#include <functional>

#include "tests/admin/admin_fixture.h"

namespace {

using admin_fixture::admin_test;
using admin_fixture::fill;
using admin_fixture::lines;
using admin_fixture::uids;

class lock_and_memory : public admin_test {
 protected:
  void SetUp() override {
    admin_test::SetUp();
    prepare_books();
  }
  static void prepare_books() {
    fake_store::add_book(1, "One");
    fake_store::add_book(3, "Three", 3);
    fill(0, {11, 12, 13});
  }

  // Runs chunk with 0, 1, 2, ... allocations allowed until it gives
  // `expected`; after every run the lock is free and every buffer back.
  // Returns how many runs failed after the store was first called.
  int exhaust_memory(const std::string &chunk, const std::string &expected,
                     const std::string &first_call) {
    int failed_in_store_work = 0;
    std::string result;
    const long failed = lua.exhaust_memory(
        [&] {
          fake_store::reset();
          prepare_books();
        },
        [&] { result = run(chunk); },
        [&](long) {
          EXPECT_FALSE(fake_store::lock_held());
          EXPECT_EQ(fake_store::lock_count(), fake_store::unlock_count());
          EXPECT_EQ(fake_store::buffers_out(), 0);
          EXPECT_TRUE(fake_store::errors().empty());
          if (result == expected) return true;
          EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
          if (!fake_store::calls(first_call).empty()) ++failed_in_store_work;
          return false;
        },
        20000);
    return failed < 0 ? -1 : failed_in_store_work;
  }
};

TEST_F(lock_and_memory, a_failed_lock_is_returned_and_never_released) {
  const struct {
    const char *chunk;
    const char *result;
  } cases[] = {
      {"return pb.create_book('New', 0)", "7, -1"},
      {"return select('#', pb.delete_book(0))", "0"},
      {"return pb.set_book_name(0, 'New')", "7"},
      {"return pb.delete_entry(0)", "7"},
      {"return pb.delete_entry_by_uid(11)", "7"},
      {"return pb.delete_entries_by_uid({11})", "7"},
      {"return pb.copy_entries_by_uid({11}, 1)", "7"},
      {"return pb.move_entries_by_uid({11}, 1)", "7"},
  };
  fake_store::fail("pb_lock", 7);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chunk);
    fake_store::clear_log();
    EXPECT_EQ(run(c.chunk), c.result);
    EXPECT_EQ(fake_store::log(), (lines{"pb_lock()"}));
  }
  EXPECT_EQ(uids(0), "11,12,13");
  EXPECT_EQ(uids(1), "");
  EXPECT_TRUE(fake_store::has_book(0));
  EXPECT_EQ(fake_store::book_name(0), "Book 0");
}

TEST_F(lock_and_memory, an_index_metamethod_that_raises_releases_the_lock_first) {
  ASSERT_EQ(run("list = setmetatable({11, nil, 13},"
                " {__index = function() error('no item two') end})"),
            "");
  const struct {
    const char *chunk;
    lines log;
    const char *left;
  } cases[] = {
      {"pb.delete_entries_by_uid(list, 0)",
       {"pb_lock()", "pb_delete_entry_by_unique_id(0,\"11\")", "pb_unlock()"}, "12,13"},
      {"pb.copy_entries_by_uid(list, 1, 0)",
       {"pb_lock()", "pb_read_entry_by_unique_id(0,\"11\")", "pb_write_entry(1,-1)",
        "pb_free_buffer()", "pb_unlock()"},
       "11,12,13"},
      {"pb.move_entries_by_uid(list, 1, 0)",
       {"pb_lock()", "pb_read_entry_by_unique_id(0,\"11\")", "pb_write_entry(1,-1)",
        "pb_free_buffer()", "pb_delete_entry_by_unique_id(0,\"11\")", "pb_unlock()"},
       "12,13"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chunk);
    fake_store::reset();
    prepare_books();
    EXPECT_EQ(run(c.chunk), "error: no item two");
    EXPECT_EQ(fake_store::log(), c.log);
    EXPECT_EQ(uids(0), c.left);
    EXPECT_FALSE(fake_store::lock_held());
    EXPECT_EQ(fake_store::buffers_out(), 0);
  }
}

// Item 2 is a hole that __index fills with a freshly built table, so the
// list's reads allocate while the lock is held.
const char allocating_list[] =
    "list = setmetatable({11, nil, 13},"
    " {__index = function(_, i) local scratch = {i + 10}; return scratch[1] end})";

TEST_F(lock_and_memory, memory_exhaustion_in_the_uid_list_walks) {
  ASSERT_EQ(run(allocating_list), "");
  EXPECT_GT(exhaust_memory("return pb.delete_entries_by_uid(list, 0)", "0", "pb_lock"), 0);
  EXPECT_EQ(uids(0), "");
  EXPECT_GT(exhaust_memory("return pb.copy_entries_by_uid(list, 1, 0)", "0", "pb_lock"), 0);
  EXPECT_EQ(uids(1), "11,12,13");
  EXPECT_GT(exhaust_memory("return pb.move_entries_by_uid(list, 1, 0)", "0", "pb_lock"), 0);
  EXPECT_EQ(uids(0), "");
  EXPECT_EQ(uids(1), "11,12,13");
}

TEST_F(lock_and_memory, memory_exhaustion_while_the_book_list_is_built) {
  // Some runs must fail after the store handed a name out.
  EXPECT_GT(exhaust_memory("local l = pb.get_book_list(); return #l, l[3].name", "3, \"Three\"",
                           "pb_get_phonebook_name_modtime"),
            0);
}

}  // namespace
