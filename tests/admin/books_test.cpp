// The book list and the book-level changes, through Lua over the fake store.
#include <optional>

#include "tests/admin/admin_fixture.h"

namespace {

using admin_fixture::admin_test;
using admin_fixture::lines;

const char name_step[] = "pb_get_phonebook_name_modtime";

using book_list = admin_test;

TEST_F(book_list, lists_the_walk_in_store_order_and_gives_every_name_back) {
  fake_store::add_book(3, "Three", 30);
  fake_store::add_book(7, "Seven", -70);
  // The fake's own chain: 0 -> 3 -> 7 -> 255 -> end.
  EXPECT_EQ(run("local l = pb.get_book_list(); return #l, l"),
            "3, {{id=0,modified=0,name=\"Book 0\"},{id=3,modified=30,name=\"Three\"},"
            "{id=7,modified=-70,name=\"Seven\"}}");
  // Book 255 is left out of the list but still described, because its answer holds the id that
  // follows it. Its name is a store buffer like the others, so it is given back too.
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_get_phonebook_name_modtime(0)", "pb_free_buffer()",
                   "pb_get_phonebook_name_modtime(3)", "pb_free_buffer()",
                   "pb_get_phonebook_name_modtime(7)", "pb_free_buffer()",
                   "pb_get_phonebook_name_modtime(255)", "pb_free_buffer()"}));
}

// The chain is 0, 255, 300, -5, 3, so a walk that stopped at 255 or at any negative id would miss
// book 3. Taken as unsigned, -5 is 4294967291 and so not listable. The list index counts listed
// books, not steps, which puts book 3 at l[2].
TEST_F(book_list, skips_ids_of_255_and_more_without_leaving_gaps) {
  fake_store::add_book(300, "Far");
  fake_store::add_book(-5, "Negative");
  fake_store::add_book(3, "Three");
  fake_store::set_walk_next(0, 255);
  fake_store::set_walk_next(255, 300);
  fake_store::set_walk_next(300, -5);
  fake_store::set_walk_next(-5, 3);
  fake_store::set_walk_next(3, -1);
  EXPECT_EQ(run("local l = pb.get_book_list(); return #l, l[1].id, l[2].id"), "2, 0, 3");
  EXPECT_EQ(fake_store::calls(name_step).size(), 5u);
  EXPECT_EQ(fake_store::calls("pb_free_buffer").size(), 5u);
}

// With std::nullopt the store leaves the name pointer null. Lua gets an empty string instead of a
// missing field, and the log ends without a pb_free_buffer for book 3.
TEST_F(book_list, a_book_without_a_name_has_the_empty_name_and_frees_nothing) {
  fake_store::add_book(3, std::nullopt, 12);
  fake_store::set_walk_next(0, 3);
  fake_store::set_walk_next(3, -1);
  EXPECT_EQ(run("return pb.get_book_list()"),
            "{{id=0,modified=0,name=\"Book 0\"},{id=3,modified=12,name=\"\"}}");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_get_phonebook_name_modtime(0)", "pb_free_buffer()",
                   "pb_get_phonebook_name_modtime(3)"}));
}

TEST_F(book_list, a_failing_step_ends_the_list_with_the_books_before_it) {
  fake_store::add_book(3, "Three");
  fake_store::add_book(7, "Seven");
  fake_store::fail(name_step, 9, 0, "7");
  EXPECT_EQ(run("local l = pb.get_book_list(); return #l, l[2].name"), "2, \"Three\"");
  EXPECT_EQ(fake_store::calls(name_step),
            (lines{"pb_get_phonebook_name_modtime(0)", "pb_get_phonebook_name_modtime(3)",
                   "pb_get_phonebook_name_modtime(7)"}));

  fake_store::clear_log();
  fake_store::fail(name_step, 9, 0, "0");
  // With the first step failing, Lua gets an empty table as the only value; the store's 9 is not
  // passed on. The arguments are ignored.
  EXPECT_EQ(run("return pb.get_book_list('ignored', 1)"), "{}");
  EXPECT_EQ(fake_store::log(), (lines{"pb_get_phonebook_name_modtime(0)"}));
}

// Book 3 leads back to 0. The walk ends before asking the store about 0 a second time, so there
// are two steps and not three.
TEST_F(book_list, a_chain_that_loops_lists_each_book_once_and_ends) {
  fake_store::add_book(3, "Three");
  fake_store::set_walk_next(0, 3);
  fake_store::set_walk_next(3, 0);
  EXPECT_EQ(run("local l = pb.get_book_list(); return #l, l[1].id, l[2].id"), "2, 0, 3");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_get_phonebook_name_modtime(0)", "pb_free_buffer()",
                   "pb_get_phonebook_name_modtime(3)", "pb_free_buffer()"}));

  fake_store::clear_log();
  fake_store::set_walk_next(3, 3);  // a book that names itself
  EXPECT_EQ(run("return #pb.get_book_list()"), "2");
  EXPECT_EQ(fake_store::calls(name_step).size(), 2u);
}

// The loop between 300 and 301 never comes back to a listed book, so a check for repeats among
// listed books could not end it; a bound on the number of steps does.
TEST_F(book_list, a_chain_that_loops_beyond_the_listable_ids_ends_too) {
  fake_store::add_book(300, "Far");
  fake_store::add_book(301, "Farther");
  fake_store::set_walk_next(0, 300);
  fake_store::set_walk_next(300, 301);
  fake_store::set_walk_next(301, 300);
  EXPECT_EQ(run("return pb.get_book_list()"), "{{id=0,modified=0,name=\"Book 0\"}}");
  // Book 0, then at most 256 steps among ids that are never listed.
  EXPECT_EQ(fake_store::calls(name_step).size(), 257u);
  // Names read on unlisted steps go back as well, or this one call would leave 256 buffers behind.
  EXPECT_EQ(fake_store::calls("pb_free_buffer").size(), 257u);
}

using create_book = admin_test;

// Each result is the code and the new id, -1 when no book was made. A source of -1 asks for no
// copy. The name '\0x' is two bytes long in Lua yet empty as a C string, so it is refused with 10
// before the lock, just like ''. When the copy fails, the new book is deleted within the same lock
// hold and the result stays the copy's 6.
TEST_F(create_book, results_and_store_calls) {
  const struct {
    const char *name;
    const char *fault;  // call made to fail with 6, or null
    const char *chunk;
    const char *result;
    lines log;
    bool book_1_exists;
  } cases[] = {
      {"empty name", nullptr, "return pb.create_book('', 0)", "10, -1", {}, false},
      {"name empty to the store", nullptr, "return pb.create_book('\\0x', 0)", "10, -1", {},
       false},
      {"no copy", nullptr, "return pb.create_book('New', -1)", "0, 1",
       {"pb_lock()", "pb_create_new_book(\"New\")", "pb_unlock()"}, true},
      {"copy of book 0", nullptr, "return pb.create_book('New', 0)", "0, 1",
       {"pb_lock()", "pb_create_new_book(\"New\")", "pb_copy_book(0,1)", "pb_unlock()"}, true},
      {"create fails", "pb_create_new_book", "return pb.create_book('New', 0)", "6, -1",
       {"pb_lock()", "pb_create_new_book(\"New\")", "pb_unlock()"}, false},
      {"copy fails, the new book is removed", "pb_copy_book", "return pb.create_book('New', 0)",
       "6, -1",
       {"pb_lock()", "pb_create_new_book(\"New\")", "pb_copy_book(0,1)",
        "pb_delete_phonebook(1)", "pb_unlock()"},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's fault, log and created book, so that the next new book gets id 1
    // again.
    fake_store::reset();
    admin_fixture::fill(0, {11, 12});
    if (c.fault) fake_store::fail(c.fault, 6);
    EXPECT_EQ(run(c.chunk), c.result);
    EXPECT_EQ(fake_store::log(), c.log);
    EXPECT_EQ(fake_store::has_book(1), c.book_1_exists);
    EXPECT_EQ(fake_store::lock_count(), fake_store::unlock_count());
  }
  // The successful copy filled the new book.
  fake_store::reset();
  // The reset lifted the pb_copy_book fault of the last case. The loop did not look into the new
  // book; this run checks that the entries and the name arrived.
  admin_fixture::fill(0, {11, 12});
  EXPECT_EQ(run("return pb.create_book('Copy', 0)"), "0, 1");
  EXPECT_EQ(admin_fixture::uids(1), "11,12");
  EXPECT_EQ(fake_store::book_name(1), "Copy");
}

TEST_F(create_book, argument_errors_come_before_the_lock) {
  EXPECT_EQ(run("return pb.create_book()"),
            "error: bad argument #1 to 'create_book' (string expected, got no value)");
  EXPECT_EQ(run("return pb.create_book('New')"),
            "error: bad argument #2 to 'create_book' (number expected, got no value)");
  // Even with an empty name the second argument is read first: the error wins over the result 10.
  EXPECT_EQ(run("return pb.create_book('', nil)"),
            "error: bad argument #2 to 'create_book' (number expected, got nil)");
  EXPECT_TRUE(fake_store::log().empty());
}

using delete_book = admin_test;

TEST_F(delete_book, leaves_ids_of_255_and_more_alone) {
  fake_store::add_book(300, "Far");
  // As an unsigned value -1 is 4294967295, far above 254. With single precision numbers the last
  // literal becomes 2^32, which no longer fits 32 bits, and it is refused as well.
  for (const char *id : {"255", "-1", "300", "4294967295"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(run(std::string("return select('#', pb.delete_book(") + id + "))"), "0");
  }
  EXPECT_TRUE(fake_store::log().empty());
  EXPECT_TRUE(fake_store::has_book(255));
  EXPECT_TRUE(fake_store::has_book(300));
}

TEST_F(delete_book, deletes_under_the_lock_and_returns_nothing_either_way) {
  fake_store::add_book(3, "Three");
  select(3);
  EXPECT_EQ(run("return select('#', pb.delete_book(3))"), "0");
  EXPECT_EQ(fake_store::log(), (lines{"pb_lock()", "pb_delete_phonebook(3)", "pb_unlock()"}));
  EXPECT_FALSE(fake_store::has_book(3));
  // The selection still names the deleted book.
  EXPECT_EQ(run("return pb.get_book_id()"), "3");

  fake_store::clear_log();
  fake_store::fail("pb_delete_phonebook", 5);
  EXPECT_EQ(run("return select('#', pb.delete_book(0))"), "0");
  EXPECT_EQ(fake_store::log(), (lines{"pb_lock()", "pb_delete_phonebook(0)", "pb_unlock()"}));
  // A missing id is an error here; it does not fall back on the selected book, which is still 3.
  EXPECT_EQ(run("return pb.delete_book()"),
            "error: bad argument #1 to 'delete_book' (number expected, got no value)");
}

using set_book_name = admin_test;

// Fewer than two arguments give 10 before any is read. An explicit nil counts as an argument, so
// it gets past the count and fails when read as a string.
TEST_F(set_book_name, counts_its_arguments_before_reading_them) {
  EXPECT_EQ(run("return pb.set_book_name(1)"), "10");
  EXPECT_EQ(run("return pb.set_book_name()"), "10");
  EXPECT_EQ(run("return pb.set_book_name(1, nil)"),
            "error: bad argument #2 to 'set_book_name' (string expected, got nil)");
  EXPECT_EQ(run("return pb.set_book_name('x', 'Name')"),
            "error: bad argument #1 to 'set_book_name' (number expected, got string)");
  EXPECT_TRUE(fake_store::log().empty());
}

TEST_F(set_book_name, passes_the_name_through_and_returns_the_store_result) {
  // An empty name is accepted here, while create_book refuses one.
  EXPECT_EQ(run("return pb.set_book_name(0, '', 'extra')"), "0");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_lock()", "pb_set_phonebook_name(0,\"\")", "pb_unlock()"}));
  EXPECT_EQ(fake_store::book_name(0), "");

  fake_store::clear_log();
  fake_store::fail("pb_set_phonebook_name", 5, 1);
  EXPECT_EQ(run("return pb.set_book_name(0, 'Other')"), "5");
  EXPECT_EQ(fake_store::log(),
            (lines{"pb_lock()", "pb_set_phonebook_name(0,\"Other\")", "pb_unlock()"}));
  EXPECT_EQ(run("return pb.set_book_name(77, 'Unknown')"), "1");  // the fake's "unknown"
}

}  // namespace
