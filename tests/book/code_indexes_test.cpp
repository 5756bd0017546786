// get_all_quickdials, get_all_vanity_codes and find_free_quickdial.
#include <string>
#include <vector>

#include "tests/book/book_fixture.h"

namespace {

using namespace book_test;

// Tests the functions that collect the quick-dial and vanity codes of the selected book into Lua
// sets, and the one that asks the store for a free quick-dial index. Small builders wrap number
// elements into entry documents, the fake store serves them, and the printed set is compared, with
// the store log showing which book was read. The later tests make the store or the allocator fail
// partway, to pin down what a scan still returns and that it holds on to nothing.
std::string with_numbers(const std::string &numbers) {
  return document(name_element("x") + numbers_element(numbers));
}

// The number text is always 1, since only the attribute matters to the scans.
std::string quickdial(const std::string &code) {
  return "<number quickdial=\"" + code + "\">1</number>";
}

std::string vanity(const std::string &code) {
  return "<number vanity=\"" + code + "\">1</number>";
}

using code_indexes = fixture;

// A code is taken when the number it starts with lies between 1 and 2147483646, but the key is the
// text as written. So 07, 7 and 7x are three keys and " 12" keeps its blank, while 0, -3, abc, an
// empty code, 2147483647 and the overflowing 99999999999 are left out. The second 7 falls together
// with the first.
TEST_F(code_indexes, quickdial_texts_are_the_keys) {
  fake_store::add_entry(0, with_numbers(quickdial("07") + quickdial("7x") + quickdial("7") +
                                        quickdial("0") + quickdial("-3")));
  fake_store::add_entry(0, with_numbers(quickdial("abc") + quickdial("2147483647") +
                                        quickdial("7") + "<number>2</number>"));
  fake_store::add_entry(0, with_numbers(quickdial("2147483646") + quickdial("99999999999") +
                                        quickdial("") + quickdial(" 12")));
  EXPECT_EQ(run("return pb.get_all_quickdials()"),
            "{ 12=true,07=true,2147483646=true,7=true,7x=true}");
  // The keys are strings, so a script that looks a code up by number finds nothing.
  EXPECT_EQ(run("local set = pb.get_all_quickdials() return set[7], set['7']"), "nil, true");
}

// Capital letters map to the phone keypad: HOME gives 4663 and TAXI 8294. Digits pass through, so
// A1B becomes 212. The result ends after eight characters, ABCDEFGHIJK giving 22233344, and an
// empty code adds no key.
TEST_F(code_indexes, vanity_codes_become_keypad_digits) {
  fake_store::add_entry(0, with_numbers(vanity("HOME") + vanity("TAXI") + vanity("ABCDEFGHIJK")));
  fake_store::add_entry(0, with_numbers(vanity("A1B") + vanity("a") + vanity("z") + vanity("") +
                                        "<number>3</number>"));
  fake_store::add_entry(0, with_numbers(vanity("PQRSTUV") + vanity("WXYZ") + vanity("JKLMNO") +
                                        vanity("HOME")));
  EXPECT_EQ(run("return pb.get_all_vanity_codes()"),
            "{212=true,22233344=true,4663=true,555666=true,"
            "7777888=true,8294=true,9999=true,<=true,E=true}");
}

// The scan goes on from the last number among the following siblings of
// its ancestors below the top node, not into other elements' children.
TEST_F(code_indexes, numbers_are_found_past_their_container) {
  fake_store::add_entry(0, document(
      "<telephony>" + quickdial("1") + vanity("A") + "</telephony>" + quickdial("2") +
      "<extra>" + quickdial("3") + vanity("D") + "</extra>" +
      "<person>" + vanity("G") + "</person>" + vanity("J")));
  // From the last number in telephony the scan climbs one level and goes on to the number holding
  // 2, then to the last one with J. The numbers inside extra and person are passed over, so 3, D
  // and G are missing; A and J appear as 2 and 5.
  EXPECT_EQ(run("return pb.get_all_quickdials(), pb.get_all_vanity_codes()"),
            "{1=true,2=true}, {2=true,5=true}");
}

TEST_F(code_indexes, scans_the_selected_book_and_ignore_arguments) {
  fake_store::add_book(4, "Four");
  fake_store::add_entry(4, with_numbers(quickdial("4") + vanity("G")));
  fake_store::add_entry(0, with_numbers(quickdial("9") + vanity("W")));
  ASSERT_EQ(run("pb.select_book(4)"), "");
  // Leaves only the reads of the two scans for the check below.
  fake_store::clear_log();
  EXPECT_EQ(run("return pb.get_all_quickdials(0), pb.get_all_vanity_codes(0)"),
            "{4=true}, {4=true}");
  // Each function reads the book itself, so two calls cost two reads. The argument 0 does not
  // redirect them to book 0.
  EXPECT_EQ(fake_store::calls("pb_read_entry"),
            (std::vector<std::string>{"pb_read_entry(4,0)", "pb_read_entry(4,0)"}));
}

// The internal numbers book has codes here, but with 255 selected the scans end before they ask
// the store for anything.
TEST_F(code_indexes, selected_book_255_gives_empty_sets_without_store_calls) {
  fake_store::add_entry(255, with_numbers(quickdial("4") + vanity("G")));
  selection_segment::set_word(1, 255);
  EXPECT_EQ(run("return pb.get_all_quickdials(), pb.get_all_vanity_codes()"), "{}, {}");
  EXPECT_TRUE(fake_store::log().empty());
}

TEST_F(code_indexes, store_failures_end_the_scan) {
  fake_store::add_entry(0, with_numbers(quickdial("1") + vanity("A")));
  fake_store::add_entry(0, "<contact><number quickdial=\"5\">broken</contact>");
  fake_store::add_entry(0, with_numbers(quickdial("2") + vanity("D")));
  fake_store::add_entry(0, with_numbers(quickdial("3") + vanity("G")));
  EXPECT_EQ(run("return pb.get_all_quickdials()"),
            "{1=true,2=true,3=true}") << "an unloadable document is skipped";
  // Entry 3 now cannot be read. The codes found before it are kept and returned, with no error
  // raised to the script.
  fake_store::fail("pb_read_entry", 2, 0, "0,3");
  EXPECT_EQ(run("return pb.get_all_quickdials(), pb.get_all_vanity_codes()"),
            "{1=true,2=true}, {2=true,3=true}");
  // Without a count no entry is visited, so both sets are empty tables, not nil.
  fake_store::fail("pb_get_num_entries", 2);
  EXPECT_EQ(run("return pb.get_all_quickdials(), pb.get_all_vanity_codes()"), "{}, {}");
}

// Memory exhaustion at every allocation in turn.  Some attempts must run out
// while a document's tree is held (after its read, while its codes enter
// the set): the tree is released then, which the leak checks of the
// valgrind and sanitizer runs see.  Each failure reaches the script as the
// memory error, and the attempt that gets through has every code.
TEST_F(code_indexes, memory_exhaustion_releases_the_tree) {
  // Every entry brings one new key for each function, so each document makes its set grow. The
  // digit behind AB is kept as it is, which gives 220 to 223.
  for (int i = 0; i < 4; ++i)
    fake_store::add_entry(0, with_numbers(quickdial(std::to_string(i + 1)) +
                                          vanity("AB" + std::to_string(i))));
  const std::pair<const char *, const char *> calls[] = {
      {"pb.get_all_quickdials()", "{1=true,2=true,3=true,4=true}"},
      {"pb.get_all_vanity_codes()", "{220=true,221=true,222=true,223=true}"},
  };
  lua_State *L = lua.state();
  for (const auto &[call, expected] : calls) {
    SCOPED_TRACE(call);
    int failures_with_a_tree = 0;
    const long failed = exhaust_memory_on(call, [&](int status) {
      // Even in a failed attempt the store's buffer must already be back, separately from the tree
      // parsed out of it.
      EXPECT_EQ(fake_store::buffers_out(), 0);
      if (status == 0) return true;
      EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
      // Every read hands a document over that loads: the failure came
      // while its tree was held.
      if (!fake_store::calls("pb_read_entry").empty()) ++failures_with_a_tree;
      return false;
    });
    // Requires at least one failure before the first read. It also catches an attempt series that
    // never succeeded, since failed is then -1.
    ASSERT_GT(failed, failures_with_a_tree) << "no failure came before a tree was held";
    EXPECT_EQ(run("return last"), expected);
    EXPECT_GT(failures_with_a_tree, 0);
  }
}

TEST_F(code_indexes, find_free_quickdial_passes_the_store_index_on) {
  fake_store::set_free_quickdial(17);
  EXPECT_EQ(run("return pb.find_free_quickdial('ignored')"), "17");
  EXPECT_EQ(fake_store::log(), std::vector<std::string>{"pb_get_free_quickdial_index(0)"});
  // The script sees -1, not the store's error code 5, when no index can be obtained.
  fake_store::fail("pb_get_free_quickdial_index", 5);
  EXPECT_EQ(run("return pb.find_free_quickdial()"), "-1");
}

}  // namespace
