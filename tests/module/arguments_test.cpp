// The argument conventions, seen through select_book, and the integer test
// that the uid lists use.
#include <limits>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"
#include "lua/arguments.h"

namespace {

class arguments : public loaded_module_test {};

TEST_F(arguments, errors_come_from_the_interpreter_before_any_store_call) {
  EXPECT_EQ(run("pb.select_book()"),
            "error: bad argument #1 to 'select_book' (number expected, got no value)");
  EXPECT_EQ(run("pb.select_book(nil)"),
            "error: bad argument #1 to 'select_book' (number expected, got nil)");
  EXPECT_EQ(run("pb.select_book('seven')"),
            "error: bad argument #1 to 'select_book' (number expected, got string)");
  EXPECT_EQ(run("pb.select_book({})"),
            "error: bad argument #1 to 'select_book' (number expected, got table)");
  EXPECT_TRUE(fake_store::log().empty());
}

TEST_F(arguments, integers_are_read_like_the_interpreter_reads_them) {
  const struct {
    const char *argument;
    const char *selected;
  } cases[] = {
      {"' 5 '", "5"},       // numeric strings count
      {"'0x10'", "16"},
      {"3.9", "3"},         // truncated toward zero
      {"-0.5", "0"},
      {"2", "2"},
      {"4294967295", "2"},  // -1: not selectable, nothing changes
      {"4294967298", "2"},  // no 32-bit value: saturates, 2 stays
      {"2^53", "2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(run(std::string("pb.select_book(") + c.argument + "); return pb.get_book_id()"),
              c.selected);
  }
}

// Whole numbers above 2^24.  With doubles every 32-bit value is exact.  With
// single precision the interpreter rounds to the nearest float before the
// module sees a number: a script's literal when the chunk is compiled (and
// its arithmetic), and the uid that read_entry hands over in
// lua_pushinteger.  The module then truncates what it gets, so 16777217.75,
// which the interpreter already rounded to 16777218, stays 16777218.
TEST_F(arguments, whole_numbers_above_2_24_are_what_the_interpreter_holds) {
  const struct {
    const char *chunk;
    const char *store_call;  // the one the chunk makes
    const char *with_double;
    const char *with_float;
  } cases[] = {
      {"pb.read_entry_by_uid(16777217, 0)", "pb_read_entry_by_unique_id", "(0,\"16777217\")",
       "(0,\"16777216\")"},
      {"pb.read_entry_by_uid(16777217.75, 0)", "pb_read_entry_by_unique_id", "(0,\"16777217\")",
       "(0,\"16777218\")"},
      {"pb.delete_entry_by_uid(123456789, 0)", "pb_delete_entry_by_unique_id",
       "(0,\"123456789\")", "(0,\"123456792\")"},
      {"pb.write_entry({uid = 2^24 + 1}, 0)", "pb_read_entry_by_unique_id", "(0,\"16777217\")",
       "(0,\"16777216\")"},
      {"pb.write_entry({idx = 16777219}, 0)", "pb_read_entry", "(0,16777219)", "(0,16777220)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chunk);
    fake_store::clear_log();
    ASSERT_EQ(run(c.chunk), "");
    EXPECT_EQ(fake_store::calls(c.store_call),
              std::vector<std::string>{c.store_call + std::string(per_precision(c.with_double,
                                                                                c.with_float))});
  }
  // From the store to the script.
  const struct {
    const char *uid;
    const char *with_double;
    const char *with_float;
  } reads[] = {
      {"16777217", "16777217", "16777216"},
      {"16777219", "16777219", "16777220"},
      {"2147483520", "2147483520", "2147483520"},  // 2^31 - 128 is a float
  };
  for (const auto &c : reads) {
    SCOPED_TRACE(c.uid);
    fake_store::reset();
    fake_store::add_entry(0, std::string("<contact><uniqueid>") + c.uid + "</uniqueid></contact>");
    EXPECT_EQ(run("return pb.read_entry(0).uid"), per_precision(c.with_double, c.with_float));
  }
}

TEST_F(arguments, extra_arguments_are_ignored) {
  EXPECT_EQ(run("pb.select_book(6, 'x', {}); return pb.get_book_id(99)"), "6");
}

// The one conversion of Lua numbers to 32 bits, for whatever lua_Number is:
// every value, infinities and NaN included, gives a defined result.
TEST(number_conversion, truncates_keeps_32_bit_patterns_and_saturates) {
  const lua_Number infinity = std::numeric_limits<lua_Number>::infinity();
  const struct {
    lua_Number value;
    int32_t expected;
  } cases[] = {
      {lua_Number(-0.75), 0},
      {lua_Number(7.9), 7},
      {lua_Number(-7.9), -7},
      {lua_Number(16777216), 16777216},
      {lua_Number(2147483648.0), INT32_MIN},  // 2^31: its bit pattern
      {lua_Number(-2147483648.0), INT32_MIN},
      {lua_Number(4294967040.0), -256},  // 2^32 - 256, a float too
      {lua_Number(4294967296.0), INT32_MAX},  // 2^32: beyond, saturates
      {lua_Number(-2147483904.0), INT32_MIN},  // below -2^31, a float too
      {lua_Number(1e30), INT32_MAX},
      {lua_Number(-1e30), INT32_MIN},
      {std::numeric_limits<lua_Number>::max(), INT32_MAX},
      {infinity, INT32_MAX},
      {-infinity, INT32_MIN},
      {std::numeric_limits<lua_Number>::quiet_NaN(), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<double>(c.value));
    EXPECT_EQ(number_to_int32(c.value), c.expected);
  }
}

TEST(integer_test, accepts_whole_32_bit_numbers_only) {
  lua_harness lua;
  lua_State *L = lua.state();
  const struct {
    const char *value;
    int accepted;
  } cases[] = {
      {"7", 1},          {"-2147483648", 1}, {"0", 1},          {"7.5", 0},
      {"4294967296", 0}, {"0/0", 0},         {"1/0", 0},        {"'7'", 0},
      {"nil", 0},        {"{}", 0},          {"true", 0},
      // With single precision these literals are 2^32 and -2^31.
      {"4294967295", single_precision_numbers ? 0 : 1},
      {"-2147483649", single_precision_numbers ? 1 : 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.value).c_str()), 0);
    EXPECT_EQ(is_int32_integer(L, -1), c.accepted);
    lua_settop(L, 0);
  }
}

}  // namespace
