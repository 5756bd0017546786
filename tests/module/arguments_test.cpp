// The argument conventions, seen through select_book, and the integer test
// that the uid lists use.
#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"
#include "lua/arguments.h"

namespace {

class arguments : public module_test {
 protected:
  void SetUp() override {
    module_test::SetUp();
    ASSERT_EQ(run(require_module), "");
  }
};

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

TEST_F(arguments, extra_arguments_are_ignored) {
  EXPECT_EQ(run("pb.select_book(6, 'x', {}); return pb.get_book_id(99)"), "6");
}

TEST(integer_test, accepts_whole_32_bit_numbers_only) {
  lua_harness lua;
  lua_State *L = lua.state();
  const struct {
    const char *value;
    int accepted;
  } cases[] = {
      {"7", 1},          {"-2147483648", 1}, {"4294967295", 1}, {"0", 1},
      {"7.5", 0},        {"4294967296", 0},  {"-2147483649", 0}, {"0/0", 0},
      {"1/0", 0},        {"'7'", 0},         {"nil", 0},        {"{}", 0},
      {"true", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.value).c_str()), 0);
    EXPECT_EQ(is_int32_integer(L, -1), c.accepted);
    lua_settop(L, 0);
  }
}

}  // namespace
