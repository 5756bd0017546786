// Benchmark of write_entry's merge for entries with many numbers, over the
// phonebook store.
//
// For each size it writes back, as read, one entry with that many numbers
// (so every record is matched to its element and no element is removed)
// and measures the write_entry call, which holds the store lock from start
// to end.  The baseline, measured in the same run, is the bare cost of the
// same change without the merge: pb_lock, pb_read_entry, loading and
// serialising the document, pb_write_entry, pb_unlock.  A merge that grows
// linearly keeps the ratio and the time per number flat as the size grows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>
#include <mxml.h>

#include "bench/scratch_store.h"
#include "bench/timing.h"
#include "store/phonebook.h"

namespace {

using bench_timing::median;
using bench_timing::seconds_since;

std::string entry_with_numbers(int numbers) {
  std::string doc = "<contact><person><realName>Many</realName></person><telephony>";
  for (int i = 0; i < numbers; ++i)
    doc += "<number type=\"home\">+49 30 " + std::to_string(1000000 + i) + "</number>";
  return doc + "</telephony><services></services></contact>";
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

double bare_change(int32_t book) {
  const auto start = bench_timing::clock::now();
  if (pb_lock() != 0) fail("cannot take the store lock");
  char *document = nullptr;
  if (pb_read_entry(book, 0, &document) != 0) fail("cannot read the entry");
  mxml_node_t *tree = mxmlLoadString(nullptr, document, MXML_OPAQUE_CALLBACK);
  pb_free_buffer(document);
  char *text = tree ? mxmlSaveAllocString(tree, MXML_NO_CALLBACK) : nullptr;
  mxmlDelete(tree);
  int32_t index = 0;
  if (!text || pb_write_entry(book, &index, text) != 0) fail("cannot write the entry");
  std::free(text);
  if (pb_unlock() != 0) fail("cannot commit");
  return seconds_since(start);
}

double timed_write_back(lua_State *L, int32_t book) {
  lua_getglobal(L, "read_back");
  lua_pushinteger(L, book);
  if (lua_pcall(L, 1, 1, 0) != 0) fail(lua_tostring(L, -1));  // the entry table
  lua_getglobal(L, "pb");
  lua_getfield(L, -1, "write_entry");
  lua_pushvalue(L, -3);
  lua_pushinteger(L, book);
  lua_gc(L, LUA_GCCOLLECT, 0);
  const auto start = bench_timing::clock::now();
  const int status = lua_pcall(L, 2, 1, 0);
  const double elapsed = seconds_since(start);
  if (status != 0 || lua_tointeger(L, -1) != 0) fail("write_entry failed");
  lua_pop(L, 3);
  return elapsed;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes = {2500, 5000, 10000, 20000};
  int runs = 5;
  if (argc > 1 && std::strcmp(argv[1], "--smoke") == 0) sizes = {50, 100}, runs = 1;
  lua_State *L = open_scratch_store("merge_bench");
  if (luaL_dostring(L, "function read_back(b) return pb.read_entry(0, b) end") != 0)
    fail(lua_tostring(L, -1));

  std::printf("write_entry of an entry written back as read, median of %d runs\n", runs);
  std::printf("%8s %12s %12s %12s %8s\n", "numbers", "bare ms", "write ms", "us/number", "ratio");
  for (const int size : sizes) {
    int32_t book = -1;
    const std::string name = "Merge " + std::to_string(size);
    if (pb_create_new_book(name.c_str(), &book) != 0) fail("cannot create a book");
    int32_t index = -1;
    if (pb_write_entry(book, &index, entry_with_numbers(size).c_str()) != 0)
      fail("cannot store the entry");
    std::vector<double> bare, write;
    for (int r = -1; r < runs; ++r) {
      const double b = bare_change(book);
      const double w = timed_write_back(L, book);
      if (r >= 0) bare.push_back(b), write.push_back(w);
    }
    const double b = median(bare), w = median(write);
    std::printf("%8d %12.2f %12.2f %12.3f %8.2f\n", size, b * 1e3, w * 1e3, w * 1e6 / size, w / b);
  }
  close_scratch_store(L);
  return 0;
}
