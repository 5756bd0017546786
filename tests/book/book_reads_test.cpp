// read_book and read_internal_numbers_book through Lua over the fake store.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/book/book_fixture.h"
#include "api/libphonebooklua.h"

namespace {

using namespace book_test;

// Runs the two book-reading functions as Lua expressions over the fake store and compares three
// things: the returned tables, mostly shortened by brief() to "name/idx", the store calls logged
// on the way, and the state left behind. Entries go in first, then a call runs, then the log is
// looked at; since the log keeps growing, tests that count calls clear it before the call they
// measure. Reads either return entries as they come or collect them in the global list sortlist,
// and the teardown shared by these tests demands that this list is empty again.
const std::string domain = PBL_TEST_SERVICE_DOMAIN;

// Gives the read tests, and book_limits built on it, a leftover check at teardown and a counter of
// entry reads per book.
class book_reads : public fixture {
 protected:
  // The list is a global, so nodes left by one test would still be there for the next. Both ends
  // are checked, because a tail that is still set would point at a node the head no longer
  // reaches.
  void TearDown() override {
    EXPECT_EQ(sortlist, nullptr) << "the sorted list must be empty after every read";
    EXPECT_EQ(sortlist_end, nullptr);
    fixture::TearDown();
  }
  // Counts the entry reads of one book since the log was last cleared. The comma in the prefix
  // ends the book number: "pb_read_entry(2," does not match "pb_read_entry(255,0)".
  int reads_of(int32_t book) {
    int n = 0;
    const std::string prefix = "pb_read_entry(" + std::to_string(book) + ",";
    for (const std::string &line : fake_store::calls("pb_read_entry"))
      if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
};

// With flag 0 and pb.sort_by_name the names are not sorted at all: Carl stays ahead of alice.
TEST_F(book_reads, direct_mode_gives_store_order_without_the_test_service) {
  fake_store::add_entry(0, entry("Carl"));
  fake_store::add_entry(0, entry("Hotline", "100@" + domain));
  fake_store::add_entry(0, entry("alice"));
  fake_store::add_entry(0, entry("Bob"));
  fake_store::add_entry(0, entry("Echo", "250@" + domain));
  // idx is the entry's place in the store, not in the result. Hotline at 1 is dropped, so alice
  // keeps 2 and the script can still use idx to address the entry.
  EXPECT_EQ(brief("pb.read_book(0, 0, pb.sort_by_name)"), "Carl/0 alice/2 Bob/3");
  // The count is fetched once, then each of the five entries is read and its buffer freed, the two
  // dropped ones included.
  EXPECT_EQ(fake_store::log(),
            (std::vector<std::string>{
                "pb_get_num_entries(0)", "pb_read_entry(0,0)", "pb_free_buffer()",
                "pb_read_entry(0,1)", "pb_free_buffer()", "pb_read_entry(0,2)", "pb_free_buffer()",
                "pb_read_entry(0,3)", "pb_free_buffer()", "pb_read_entry(0,4)", "pb_free_buffer()"}))
      << "each text is given back before the next read";
}

// The book holds two entries, and "skip" without a time counts as 0, so Ann with time 7 comes
// first in the result although her idx is 1. The expected table also shows that quickdial arrives
// as the number field code, that the time itself is not handed out, and that ringetoneidx is 0
// when the document has no such element.
TEST_F(book_reads, builds_whole_entry_tables) {
  fake_store::add_book(3, "Three");
  fake_store::add_entry(3, entry("skip"));
  fake_store::add_entry(3, document(
      name_element("Ann") + "<category>2</category>" +
      numbers_element("<number type=\"work\" quickdial=\"5\" vanity=\"ANN\" id=\"1\">0301</number>") +
      "<services nid=\"1\"><email classifier=\"private\" id=\"0\">ann@example.org</email></services>"
      "<mod_time>7</mod_time><uniqueid>42</uniqueid>"));
  EXPECT_EQ(run("return pb.read_book(0, 0, pb.sort_by_modified, 3)[1]"),
            "{category=2,emails={{email=\"ann@example.org\",id=0,type=\"private\"}},idx=1,"
            "name=\"Ann\",numbers={{code=5,id=1,number=\"0301\",type=\"work\",vanity=\"ANN\"}},"
            "ringetoneidx=0,uid=42}");
}

// An entry is dropped only if the text of its first number equals a service address character for
// character. A blank before or after it is enough to keep the entry, and an empty first number
// still counts as the first, so the address behind it in "empty" is not looked at. In "gone150"
// the ordinary second number does not save the entry.
TEST_F(book_reads, test_service_filter_matches_the_first_number_exactly) {
  const std::vector<std::pair<std::string, std::string>> firsts = {
      {"upper", "<number>100@" "HDTEST.invalid</number>"},
      {"blank", "<number> 150@" + domain + "</number>"},
      {"trail", "<number>200@" + domain + " </number>"},
      {"later", "<number>030 1</number><number>200@" + domain + "</number>"},
      {"empty", "<number></number><number>150@" + domain + "</number>"},
      {"gone250", "<number type=\"sip\">250@" + domain + "</number>"},
      {"gone150", "<number>150@" + domain + "</number><number>030 2</number>"},
  };
  // Both books get the same seven documents under the same indexes, so any difference between the
  // results below comes from how the book is read.
  for (const auto &[name, numbers] : firsts) {
    fake_store::add_entry(0, document(name_element(name) + numbers_element(numbers)));
    fake_store::add_entry(255, document(name_element(name) + numbers_element(numbers)));
  }
  // The filter must work on both paths: the first call returns entries as they are read, while
  // sort argument 5 collects them in the sorted list and keeps store order.
  EXPECT_EQ(brief("pb.read_book(0, 0, pb.sort_by_name)"),
            "upper/0 blank/1 trail/2 later/3 empty/4");
  EXPECT_EQ(brief("pb.read_book(0, 0, 5)"), "upper/0 blank/1 trail/2 later/3 empty/4");
  // The internal numbers book is filtered when merged, not when read alone.
  EXPECT_EQ(brief("pb.read_book(1, 0, 9)"),
            "upper/0 blank/1 trail/2 later/3 empty/4 upper/0 blank/1 trail/2 later/3 empty/4");
  // Read alone, book 255 keeps gone250 and gone150, which the merged read above leaves out.
  EXPECT_EQ(brief("pb.read_internal_numbers_book(0, pb.sort_by_name)"),
            "upper/0 blank/1 trail/2 later/3 empty/4 gone250/5 gone150/6");
}

// Names compare without regard to case, and equal names keep the main book first, so Bravo from
// book 3 precedes bravo from book 255. An idx counts within its own book, which is why alpha and
// delta both show 0.
TEST_F(book_reads, merges_the_internal_numbers_book_by_name) {
  fake_store::add_book(3, "Three");
  fake_store::add_entry(3, entry("delta", "0301"));
  fake_store::add_entry(3, entry("Bravo", "0302"));
  fake_store::add_entry(255, entry("alpha", "11"));
  fake_store::add_entry(255, entry("charlie", "12"));
  fake_store::add_entry(255, entry("bravo", "13"));
  EXPECT_EQ(brief("pb.read_book(1, 0, pb.sort_by_name, 3)"),
            "alpha/0 Bravo/1 bravo/2 charlie/1 delta/0");
  // Numbers from book 255 get "**" in front, 11 becoming **11, while those of the main book stay
  // as stored.
  EXPECT_EQ(run("local r = pb.read_book(1, 0, pb.sort_by_name, 3)\n"
                "return r[1].numbers[1].number, r[2].numbers[1].number, r[5].numbers[1].number"),
            "\"**11\", \"0302\", \"0301\"");
  // Any flag but 1 reads the book alone, in store order.
  EXPECT_EQ(brief("pb.read_book(2, 0, pb.sort_by_name, 3)"), "delta/0 Bravo/1");
  // The counts below must cover the next call alone, not the three reads above.
  fake_store::clear_log();
  // The limit applies after merging and sorting. The first two names come from different books, so
  // neither book could have been cut short while reading.
  EXPECT_EQ(brief("pb.read_book(1, 2, pb.sort_by_name, 3)"), "alpha/0 Bravo/1");
  EXPECT_EQ(reads_of(3), 2);
  EXPECT_EQ(reads_of(255), 3) << "sorted mode reads every entry";
  // Store order through the sorted list: the main book first.
  EXPECT_EQ(brief("pb.read_book(1, 4, 5, 3)"), "delta/0 Bravo/1 alpha/0 charlie/1");
}

// Times sort downwards and equal times keep store order: new and new2 share 900 and stay as 2
// before 4. The limit cuts after sorting, and in the merged read the 700 from book 255 takes third
// place ahead of mid with 500.
TEST_F(book_reads, newest_first_with_missing_times_as_zero) {
  fake_store::add_entry(0, entry("old", "1", 100));
  fake_store::add_entry(0, entry("none"));
  fake_store::add_entry(0, entry("new", "2", 900));
  fake_store::add_entry(0, entry("mid", "3", 500));
  fake_store::add_entry(0, entry("new2", "4", 900));
  fake_store::add_entry(255, entry("int", "5", 700));
  EXPECT_EQ(brief("pb.read_book(0, 0, pb.sort_by_modified)"),
            "new/2 new2/4 mid/3 old/0 none/1");
  EXPECT_EQ(brief("pb.read_book(0, 2, pb.sort_by_modified)"), "new/2 new2/4");
  EXPECT_EQ(brief("pb.read_book(1, 3, pb.sort_by_modified)"), "new/2 new2/4 int/0");
  EXPECT_EQ(brief("pb.read_internal_numbers_book(5, pb.sort_by_modified)"), "int/0");
}

// Book 0: names out of store order, one test service entry and one
// document that does not load; neither takes a place or counts.
class book_limits : public book_reads {
 protected:
  // The base setup comes first because it opens the module and defines brief(). The entries land
  // on indexes 0 to 6, with Test at 2 and the broken document at 3, so a gap between bert/1 and
  // Zed/4 is expected in results. By time the order is Zed 9, Test 8, Mia 7, bert 5, Nora 2, anton
  // 1.
  void SetUp() override {
    book_reads::SetUp();
    fake_store::add_entry(0, entry("Nora", "01", 2));
    fake_store::add_entry(0, entry("bert", "02", 5));
    fake_store::add_entry(0, entry("Test", "200@" + domain, 8));
    // realName is never closed, so the text fails to parse. It still occupies index 3 in the store
    // and costs a read.
    fake_store::add_entry(0, "<contact><realName>broken</contact>");
    fake_store::add_entry(0, entry("Zed", "04", 9));
    fake_store::add_entry(0, entry("anton", "05", 1));
    fake_store::add_entry(0, entry("Mia", "06", 7));
  }
};

// Checks how many entries come back together with how many were read to get them, which tells a
// read that stops early from one that must see the whole book.
TEST_F(book_limits, limits_and_sort_modes) {
  struct read_case {
    // The arguments of read_book: flag, limit, sort argument.
    const char *call;
    const char *result;
    int reads;  // pb_read_entry calls made on book 0
  };
  // Unsorted reads stop once the limit is filled: limit 3 takes five reads, because Test and the
  // broken document are read but not counted. Sorted reads take all seven whatever the limit is. A
  // limit of 0 means no limit. A negative limit differs by path: unsorted it gives one entry after
  // one read, sorted it gives none after seven.
  const read_case cases[] = {
      {"0, 0, pb.sort_by_name", "Nora/0 bert/1 Zed/4 anton/5 Mia/6", 7},
      {"0, 3, pb.sort_by_name", "Nora/0 bert/1 Zed/4", 5},
      {"0, 2, pb.sort_by_name", "Nora/0 bert/1", 2},
      {"0, -1, pb.sort_by_name", "Nora/0", 1},
      {"0, 9, pb.sort_by_name", "Nora/0 bert/1 Zed/4 anton/5 Mia/6", 7},
      {"0, 0, pb.sort_by_modified", "Zed/4 Mia/6 bert/1 Nora/0 anton/5", 7},
      {"0, 3, pb.sort_by_modified", "Zed/4 Mia/6 bert/1", 7},
      {"0, -1, pb.sort_by_modified", "", 7},
      {"0, 0, 5", "Nora/0 bert/1 Zed/4 anton/5 Mia/6", 7},
      {"0, 2, 5", "Nora/0 bert/1", 7},
      {"2, 0, pb.sort_by_name", "Nora/0 bert/1 Zed/4 anton/5 Mia/6", 7},
      {"1, 0, pb.sort_by_name", "anton/5 bert/1 Mia/6 Nora/0 Zed/4", 7},
      {"1, 2, pb.sort_by_name", "anton/5 bert/1", 7},
      {"1, -1, pb.sort_by_name", "", 7},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.call);
    // reads_of() adds up everything in the log, so each case needs an empty one.
    fake_store::clear_log();
    EXPECT_EQ(brief(std::string("pb.read_book(") + c.call + ")"), c.result);
    EXPECT_EQ(reads_of(0), c.reads);
    // Only the first count call is compared; it has to be for the main book, in merged reads too.
    EXPECT_EQ(fake_store::calls("pb_get_num_entries").front(), "pb_get_num_entries(0)");
  }
}

// The same documents in book 255 give a different list: Test is kept here, and only the broken
// document is missing.
TEST_F(book_limits, internal_numbers_book_alone) {
  fake_store::set_entries(255, fake_store::entries(0));
  EXPECT_EQ(brief("pb.read_internal_numbers_book(0, pb.sort_by_name)"),
            "Nora/0 bert/1 Test/2 Zed/4 anton/5 Mia/6");
  EXPECT_EQ(brief("pb.read_internal_numbers_book(2, pb.sort_by_name)"), "Nora/0 bert/1");
  // Test has time 8 and so takes the place between Zed with 9 and Mia with 7, which it could not
  // get in book 0.
  EXPECT_EQ(brief("pb.read_internal_numbers_book(3, pb.sort_by_modified)"),
            "Zed/4 Test/2 Mia/6");
  // The "**" prefix is also added when the book is read alone, 01 becoming **01.
  EXPECT_EQ(run("return pb.read_internal_numbers_book(1, 0)[1].numbers[1].number"), "\"**01\"");
  // None of the four calls above may fall back on the main book.
  EXPECT_EQ(reads_of(0), 0);
}

// Naming 255 as the main book gives an empty table whatever the flag is. With flag 1 the internal
// entries are not merged in either, so "int" cannot appear once, let alone twice.
TEST_F(book_reads, book_255_is_never_the_main_book) {
  fake_store::add_entry(255, entry("int"));
  EXPECT_EQ(run("return pb.read_book(1, 0, pb.sort_by_modified, 255)"), "{}");
  EXPECT_EQ(run("return pb.read_book(0, 0, pb.sort_by_name, 255)"), "{}");
  // Puts 255 straight into the stored selection, so the refusal is also tested for a read that
  // names no book.
  selection_segment::set_word(1, 255);
  EXPECT_EQ(run("return pb.read_book(1, 0, pb.sort_by_name)"), "{}");
  // This has to stand before the last read, which does call the store.
  EXPECT_TRUE(fake_store::log().empty());
  EXPECT_EQ(brief("pb.read_internal_numbers_book(0, 0)"), "int/0");
}

// A book argument of 0 is a real book number and overrides the selection; only leaving the
// argument out falls back to the selected book 6.
TEST_F(book_reads, reads_the_selected_book_by_default) {
  fake_store::add_book(6, "Six");
  fake_store::add_entry(6, entry("six"));
  fake_store::add_entry(0, entry("zero"));
  ASSERT_EQ(run("pb.select_book(6)"), "");
  EXPECT_EQ(brief("pb.read_book(0, 0, 0)"), "six/0");
  EXPECT_EQ(brief("pb.read_book(0, 0, 0, 0)"), "zero/0");
}

// A failing store call ends the read without a Lua error: the script gets what was read so far,
// here entries 0 to 6, and cannot tell it from a short book.
TEST_F(book_reads, a_failing_read_ends_the_call) {
  for (int i = 0; i < 10; ++i) fake_store::add_entry(0, entry("n" + std::to_string(i), "1", i));
  fake_store::fail("pb_read_entry", 4, 0, "0,7");
  EXPECT_EQ(brief("pb.read_book(0, 0, pb.sort_by_name)"), "n0/0 n1/1 n2/2 n3/3 n4/4 n5/5 n6/6");
  EXPECT_EQ(sortlist, nullptr);
  // The failed read handed out no buffer, so no pb_free_buffer() follows it in the log either.
  EXPECT_EQ(fake_store::log().back(), "pb_read_entry(0,7)") << "nothing read after the failure";
  // When the count fails there is nothing to go through, and the result is an empty table rather
  // than nil.
  fake_store::fail("pb_get_num_entries", 3, 0, "0");
  EXPECT_EQ(run("return pb.read_book(0, 0, pb.sort_by_name), pb.read_book(0, 0, 1)"), "{}, {}");
}

// Covers an empty book, two empty books merged, a book 77 that was never added and an empty
// internal numbers book. Scripts can take the length of the result without testing for nil.
TEST_F(book_reads, an_empty_or_missing_book_gives_an_empty_table) {
  for (const char *call : {"pb.read_book(0, 0, 0)", "pb.read_book(1, 5, 1)", "pb.read_book(0, 0, 0, 77)",
                           "pb.read_internal_numbers_book(0, 1)"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(run(std::string("return ") + call), "{}");
  }
}

// Book 0 has an entry, so a call that got past its argument checks would leave traces in the log.
// An explicit nil as the fourth argument is an error, unlike an argument left out.
TEST_F(book_reads, argument_errors_come_before_any_store_call) {
  fake_store::add_entry(0, entry("x"));
  const std::pair<const char *, const char *> cases[] = {
      {"pb.read_book()", "bad argument #1 to 'read_book' (number expected, got no value)"},
      {"pb.read_book(0, 0)", "bad argument #3 to 'read_book' (number expected, got no value)"},
      {"pb.read_book(0, 'x', 0)", "bad argument #2 to 'read_book' (number expected, got string)"},
      {"pb.read_book(0, 0, 0, nil)", "bad argument #4 to 'read_book' (number expected, got nil)"},
      {"pb.read_internal_numbers_book(0)",
       "bad argument #2 to 'read_internal_numbers_book' (number expected, got no value)"},
  };
  for (const auto &[call, message] : cases) {
    SCOPED_TRACE(call);
    EXPECT_EQ(run(std::string("return ") + call), std::string("error: ") + message);
  }
  EXPECT_TRUE(fake_store::log().empty());
}

// A __gc metamethod runs at whatever allocation the collector steps at,
// also while a read converts the trees parked in the sorted list.  A read
// it starts must leave that list alone (it would release the trees being
// converted); it gets an empty table.
TEST_F(book_reads, a_read_started_by_a_finalizer_during_a_read_leaves_the_list_alone) {
  std::string expected;
  // Adds the newest entry first, so store order and newest-first order are the same and one
  // expected text fits both limits. Adding 100 and cutting the first digit pads the name: i = 5
  // gives "105", then N05, stored at index 34.
  for (int i = 39; i >= 0; --i) {
    const std::string name = "N" + std::to_string(100 + i).substr(1);
    fake_store::add_entry(0, entry(name, "1", i));
    expected += (expected.empty() ? "" : " ") + name + "/" + std::to_string(39 - i);
  }
  // Each finalizer that runs outside the read arms a new one, so that some
  // are still waiting when the read begins.
  ASSERT_EQ(run(R"lua(
    during, nested = false, {}
    collectgarbage('setpause', 100)
    collectgarbage('setstepmul', 1000)
    local function arm()
      getmetatable(newproxy(true)).__gc = function()
        if not during then return arm() end
        nested[#nested + 1] = #pb.read_book(0, 0, pb.sort_by_modified) +
                              #pb.read_book(0, 0, 0, 255) +
                              #pb.read_internal_numbers_book(0, pb.sort_by_name)
      end
    end
    for i = 1, 20 do arm() end)lua"),
            "");
  // Limit 0 converts every entry as it comes; limit 100 parks them in the
  // sorted list and converts them at the end.
  for (const char *limit : {"0", "100"}) {
    // The flag is up only around this read, so finalizers that run at other times arm a successor
    // instead of reading. The result goes into a global to be compared after the flag is down.
    ASSERT_EQ(run(std::string("during = true; outer = pb.read_book(0, ") + limit +
                  ", pb.sort_by_modified); during = false"),
              "");
    EXPECT_EQ(brief("outer"), expected) << "limit " << limit;
  }
  const std::string nested = run("return #nested, table.concat(nested, ' ')");
  // The text starts with the number of nested reads. "0," would mean that no finalizer ran and the
  // next check would pass without testing anything.
  ASSERT_NE(nested.substr(0, 2), "0,") << "no finalizer ran during the read";
  // Each finalizer recorded the summed lengths of its three reads. The search starts at the comma
  // to skip the count, so any digit from 1 to 9 found there means a nested read returned entries.
  EXPECT_EQ(nested.find_first_of("123456789", nested.find(',')), std::string::npos) << nested;
  // Once the read is over, reads work again.
  EXPECT_EQ(brief("pb.read_book(0, 2, pb.sort_by_modified)"), "N39/0 N38/1");
}

// A long read raises the collector's pause while it builds its result; the
// script's pause and step multiplier are what they were afterwards, on
// every path, and a collector the script stopped stays stopped.
TEST_F(book_reads, a_read_puts_the_collector_settings_back) {
  // Odd numbers go to book 0 and even ones to book 255, 350 each; the expected lengths below
  // follow from that.
  for (int i = 0; i < 700; ++i)
    fake_store::add_entry(i % 2 ? 0 : 255, entry("N" + std::to_string(i), "1", i));
  ASSERT_EQ(run("collectgarbage('setpause', 137) collectgarbage('setstepmul', 333)"), "");
  // Setting either value returns the previous one, so this expression reports the settings and
  // puts 137 and 333 back for the next case.
  const char *const settings = "collectgarbage('setpause', 137), collectgarbage('setstepmul', 333)";
  const std::pair<const char *, const char *> reads[] = {
      {"pb.read_book(0, 0, pb.sort_by_name)", "350"},
      {"pb.read_book(1, 0, pb.sort_by_name)", "700"},
      {"pb.read_book(0, 0, pb.sort_by_modified)", "350"},
      {"pb.read_book(1, 20, pb.sort_by_modified)", "20"},
      {"pb.read_internal_numbers_book(0, pb.sort_by_modified)", "350"}};
  for (const auto &[call, items] : reads)
    EXPECT_EQ(run(std::string("kept = ") + call + "\nreturn #kept, " + settings),
              std::string(items) + ", 137, 333")
        << call;
  // A read that runs out of memory late, once the pause is raised.
  for (const long allocations : {2000L, 2800L, 3600L}) {
    // Three different budgets let the memory run out at different points of the same read.
    lua.fail_allocations_after(allocations);
    const std::string outcome = run("kept = pb.read_book(1, 0, pb.sort_by_modified)");
    // Allocations must work again before the settings can be queried, since that runs a Lua chunk
    // too.
    lua.allow_allocations();
    EXPECT_EQ(outcome, "error: not enough memory") << allocations << " allocations";
    EXPECT_EQ(run(std::string("return ") + settings), "137, 333") << allocations << " allocations";
  }
  // Stopped: the memory in use only grows, through the read and the garbage
  // made after it.
  EXPECT_EQ(run(R"lua(
    collectgarbage('collect') collectgarbage('stop')
    local lowest = collectgarbage('count')
    local function grows()
      local now = collectgarbage('count')
      if now < lowest then error('collected') end
      lowest = now
    end
    kept = pb.read_book(0, 0, pb.sort_by_name) grows()
    kept = pb.read_book(1, 0, pb.sort_by_modified) grows()
    for i = 1, 20000 do local garbage = {i, tostring(i)} if i % 100 == 0 then grows() end end
    collectgarbage('restart')
    return #kept)lua"),
            "700");
}

// Memory exhaustion at every allocation in turn: each failed attempt leaves
// the sorted list empty, every buffer given back and (under LeakSanitizer)
// no tree behind.
TEST_F(book_reads, memory_exhaustion_leaves_nothing_behind) {
  fake_store::add_book(3, "Three");
  // Names and times both run against store order: index 0 is name4 with time 0, index 4 is name0
  // with time 4. Both sorted calls must therefore reverse the book, and only the unsorted one
  // starts with name4.
  for (int i = 0; i < 5; ++i)
    fake_store::add_entry(3, document(
        name_element("name" + std::to_string(4 - i)) +
        numbers_element("<number type=\"home\" id=\"0\">030 " + std::to_string(i) + "</number>"
                        "<number type=\"mobile\" id=\"1\">0170 " + std::to_string(i) + "</number>") +
        "<services nid=\"1\"><email id=\"0\">a" + std::to_string(i) + "@example.org</email></services>"
        "<mod_time>" + std::to_string(i) + "</mod_time>"));
  fake_store::add_entry(255, entry("internal", "12", 9));
  const std::pair<const char *, const char *> calls[] = {
      {"pb.read_book(1, 0, pb.sort_by_name, 3)", "internal/0 name0/4 name1/3 name2/2 name3/1 name4/0"},
      {"pb.read_book(0, 0, pb.sort_by_modified, 3)", "name0/4 name1/3 name2/2 name3/1 name4/0"},
      {"pb.read_book(0, 0, pb.sort_by_name, 3)", "name4/0 name3/1 name2/2 name1/3 name0/4"},
      {"pb.read_internal_numbers_book(0, 5)", "internal/0"},
  };
  lua_State *L = lua.state();
  for (const auto &[call, expected] : calls) {
    SCOPED_TRACE(call);
    // Holds, for every failed attempt, how many entries it had read by then.
    std::vector<int> reads_at_failure;
    int reads = 0;
    // The log is cleared before each attempt, so reads covers one attempt only. The last attempt
    // is the one that succeeds, which leaves the full count in reads, 6 for the first call, to
    // compare the failures with.
    const long failed = exhaust_memory_on(call, [&](int status) {
      reads = reads_of(3) + reads_of(255);
      EXPECT_EQ(sortlist, nullptr);
      EXPECT_EQ(sortlist_end, nullptr);
      EXPECT_EQ(fake_store::buffers_out(), 0);
      if (status == 0) return true;
      EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
      reads_at_failure.push_back(reads);
      return false;
    });
    // A negative value means the call never succeeded, 0 that the first attempt already did and
    // nothing was tested.
    ASSERT_GT(failed, 0) << "the call never got through, or no attempt ran out of memory";
    EXPECT_EQ(brief("last"), expected);
    // Some attempts ran out of memory only after every entry had been read:
    // while converting, with trees held.
    EXPECT_NE(std::count(reads_at_failure.begin(), reads_at_failure.end(), reads), 0);
    EXPECT_TRUE(fake_store::errors().empty());
  }
}

}  // namespace
