// The memory a book read holds at its peak, against the result it returns.
//
// For each book size it reads the same book (random store order, entries
// as read_book_bench makes them) over the tests' fake store, in direct mode
// and sorted by name and by modification time with limit 0, and counts
// every byte allocated through the Lua state's allocator and the C
// library's (bench/allocation_count.h): the interpreter's tables and
// strings, the module's own blocks and the XML library's trees.  Before each
// read the garbage is collected; the peak is the most held during the call
// beyond what was held before it; the result is what stays held once the
// garbage is collected again with the result kept.  Each ratio is printed
// beside its goal (MISSED when missed).  Options: --sizes 1000,3000,50000.
// Built against each interpreter found (Lua 5.1, LuaJIT); a cross build
// runs it under qemu with the guest's allocator.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <lua.hpp>

#include "bench/allocation_count.h"
#include "bench/bench_entries.h"
#include "bench/size_list.h"
#include "tests/fake_store/fake_store.h"
#include "tests/harness/private_ipc.h"

#ifndef PBL_MODULE_DIR
#error "PBL_MODULE_DIR must name the folder of the built module"
#endif

namespace {

struct memory_case {
  const char *label;
  int flag;
  int sort_mode;
  double goal;  // the most the peak may be, as a multiple of the result
};

// The direct read's goal is the device's (its float Lua); the full sorted
// reads' the one for 50,000 entries, held here at every size.
const memory_case cases[] = {
    {"direct read (store order)", 0, 0, 1.3},
    {"by name, limit 0", 1, 0, 1.5},
    {"by modification time, limit 0", 0, 1, 1.5},
};

[[noreturn]] void fail(const char *what, const char *detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::exit(1);
}

void run_lua(lua_State *L, const std::string &code) {
  if (luaL_dostring(L, code.c_str()) != 0) fail("lua", lua_tostring(L, -1));
}

void collect(lua_State *L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
}

const char *interpreter_name(lua_State *L) {
  lua_getglobal(L, "jit");
  const bool luajit = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (luajit) return "LuaJIT";
  return sizeof(lua_Number) == sizeof(float) ? "Lua 5.1 (float numbers)" : "Lua 5.1";
}

struct measured {
  long long result;
  long long peak;
};

measured measure(lua_State *L, const memory_case &c, int32_t book, int size) {
  fake_store::clear_log();
  collect(L);
  const long long before = allocated_bytes();
  reset_allocation_peak();
  lua_getglobal(L, "keep_read");
  lua_pushinteger(L, c.flag);
  lua_pushinteger(L, c.sort_mode);
  lua_pushinteger(L, book);
  if (lua_pcall(L, 3, 1, 0) != 0) fail(c.label, lua_tostring(L, -1));
  const long long peak = allocation_peak() - before;
  const auto items = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  if (items != size) fail(c.label, "the result lacks entries");
  collect(L);
  const long long result = allocated_bytes() - before;
  run_lua(L, "kept = nil");
  collect(L);
  return {result, peak};
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes = {1000, 3000, 50000};
  if (argc > 1) {
    if (argc == 3 && std::strcmp(argv[1], "--sizes") == 0) sizes = parse_size_list(argv[2]);
    if (argc != 3 || sizes.empty()) {
      std::fprintf(stderr, "usage: %s [--sizes 1000,3000,50000]\n", argv[0]);
      return 2;
    }
  }
  if (!enter_private_ipc_namespace()) fail("cannot enter a private IPC namespace", std::strerror(errno));
  fake_store::reset();
  fake_store::set_quiet(true);
  lua_State *L = lua_newstate(counting_lua_alloc, nullptr);
  if (!L) fail("lua", "no state");
  luaL_openlibs(L);
  const char *dir = std::getenv("PBL_BENCH_MODULE_DIR");
  run_lua(L, std::string("package.cpath = '") + (dir && *dir ? dir : PBL_MODULE_DIR) +
                 "/?.so'\npb = require 'libphonebooklua'\n"
                 "function keep_read(f, s, b) kept = pb.read_book(f, 0, s, b) return #kept end");
  std::mt19937 rng(20261222);
  int checked = 0, missed = 0;
  int32_t book = 1;
  for (const int size : sizes) {
    std::vector<std::string> documents;
    for (int i = 0; i < size; ++i) documents.push_back(make_entry(rng, i + 1).document);
    fake_store::add_book(book, "Memory " + std::to_string(size));
    fake_store::set_entries(book, documents);
    std::printf("\nmemory of book reads, %s, fake store, %d entries\n", interpreter_name(L), size);
    std::printf("  %-32s %11s %11s %7s %-16s\n", "case", "result KB", "peak KB", "ratio", "goal 4");
    for (const memory_case &c : cases) {
      const measured m = measure(L, c, book, size);
      const double ratio = static_cast<double>(m.peak) / static_cast<double>(m.result);
      const bool met = ratio <= c.goal;
      ++checked;
      if (!met) ++missed;
      std::printf("  %-32s %11.1f %11.1f %7.2f <= %.1fx result %s\n", c.label,
                  static_cast<double>(m.result) / 1024, static_cast<double>(m.peak) / 1024, ratio,
                  c.goal, met ? "ok" : "MISSED");
    }
    std::printf("  per entry: %.0f bytes of result\n",
                static_cast<double>(measure(L, cases[0], book, size).result) / size);
    fake_store::remove_book(book);
    ++book;
  }
  lua_close(L);
  std::printf("\nmemory, %d of %d goal checks met, %d missed\n", checked - missed, checked,
              missed);
  return 0;
}
