// The test harness: a real Lua 5.1 interpreter that loads the built module
// the way scripts do (require "libphonebooklua" over package.cpath), runs
// Lua snippets and hands their results back as text.
//
// show(v) (defined in every interpreter) writes a value as text: strings in
// %q quotes, whole numbers with all their digits (tostring would round them
// to the interpreter's precision, 7 digits with single precision), tables as
// {key=value,...} with the array part first and the other keys sorted, so
// that whole entry tables compare as one string.
#ifndef LUA_HARNESS_H
#define LUA_HARNESS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

class lua_harness {
 public:
  lua_harness();
  ~lua_harness();
  lua_harness(const lua_harness &) = delete;
  lua_harness &operator=(const lua_harness &) = delete;

  // Runs the chunk; returns show() of its results joined by ", ", or
  // "error: <message>" when it raised.
  std::string run(const std::string &chunk);

  // Memory exhaustion: after `allocations` more successful allocations
  // every further allocation fails, until allow_allocations().
  void fail_allocations_after(long allocations);
  void allow_allocations();

  // Memory exhaustion at every allocation in turn.  For n = 0, 1, 2, ...:
  // prepare() with no limit, attempt() with n allocations allowed, then
  // got_through(n) with no limit again, which checks what the attempt left
  // and says whether it got through.  Returns how many attempts failed
  // before the first one that got through; -1, with a test failure, when
  // none did within max_attempts, and -1 as soon as a check fails.
  long exhaust_memory(const std::function<void()> &prepare,
                      const std::function<void()> &attempt,
                      const std::function<bool(long n)> &got_through,
                      long max_attempts = 100000);

  lua_State *state() const { return L; }

 private:
  static void *allocate(void *self, void *block, size_t old_size, size_t new_size);
  long allocations_left = -1;  // -1: no limit; set before L is made
  lua_State *L;
};

// The interpreter's numbers.  The stock Lua 5.1 has doubles, whole without
// loss up to 2^53; the device's has single-precision floats, whole without
// loss only up to 2^24: there a script's 16777217 is 16777216 and its
// 4294967295 is 2^32, before the module sees either.
inline constexpr bool single_precision_numbers = sizeof(lua_Number) < sizeof(double);

// The expectation for the interpreter that the tests run on.
inline const char *per_precision(const char *with_double, const char *with_float) {
  return single_precision_numbers ? with_float : with_double;
}

// The script prelude most tests start with.
inline constexpr const char *require_module = "pb = require 'libphonebooklua'";

// The shared selection area as another process would see it.
namespace selection_segment {
void remove();
// Creates the segment with the given size and mode bits (fails the test
// when it cannot).
void create(size_t size, int mode);
bool exists();
int32_t word(int index);
void set_word(int index, int32_t value);
// The area's 8 bytes as they lie in memory, and writing them one by one.
std::string bytes();
void set_bytes(const std::string &bytes);
// The magic 0x70626420 as the area's first four bytes in the machine's own
// byte order: "pbd " on a big-endian machine such as the device.
inline const std::string magic_bytes = std::endian::native == std::endian::big ? "pbd " : " dbp";
// How many times this process has the segment mapped.
int mappings();
}  // namespace selection_segment

// Base fixture of the tests over the fake store (built into the lua_harness
// library, which links the fake): a fresh fake store, no selection segment,
// a new interpreter.
// TearDown checks that the store lock is not held, that every buffer came
// back and that the fake saw no protocol fault.
class module_test : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string run(const std::string &chunk) { return lua.run(chunk); }
  // Buffers the test expects to be out at the end (see fake_store.h).
  int expected_buffers_out = 0;
  lua_harness lua;
};

// The set-up most module tests share: module_test with the module loaded as
// `pb` and an empty call log.  A fixture that fills the store does so after
// this SetUp.
class loaded_module_test : public module_test {
 protected:
  void SetUp() override;
};

#endif
