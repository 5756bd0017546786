// Benchmark of the module's book reads against the goals they are held to.
//
// For each book size it measures, in one run of the program and over one
// store (this program is built once over the SQLite store and once over
// the tests' fake store):
//   - the bare cost: the same store reads (pb_get_num_entries, pb_read_entry,
//     pb_free_buffer) plus mxmlLoadString and mxmlDelete of every document;
//   - read_book in direct mode (sort_by_name, flag 0: store order), against
//     the bare cost;
//   - read_book sorted by name (flag 1, with an empty internal numbers book)
//     and by modification time, each with limit 0 and limit 50, and by
//     modification time with limit 10,000, against the direct read of the
//     same book;
//   - get_all_quickdials and get_all_vanity_codes, against the bare cost;
//   - once more each read with the live trees counted: the most trees that
//     one call held at a time.
// Each time is the median of several runs, interleaved so that drift of
// the machine affects all figures alike; the Lua garbage is collected
// between calls, outside the timed part.  Every ratio is printed beside its
// goal, and a goal missed is marked.  Options: --sizes 1000,3000,50000, --runs 5,
// --only LABEL (the cases whose label starts with it; for profiling).
// PBL_BENCH_MODULE_DIR measures another build of the module.
//
// The books: entries in random store order, with random names (equal names
// and names that differ only in case among them) and random modification
// times that do not depend on the clock.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <random>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include <lua.hpp>
#include <mxml.h>

#include "bench/bench_entries.h"
#include "bench/bench_store.h"
#include "bench/size_list.h"
#include "bench/timing.h"
#include "bench/tree_count.h"
#include "store/phonebook.h"
#include "tests/harness/private_ipc.h"

#ifndef PBL_MODULE_DIR
#error "PBL_MODULE_DIR must name the folder of the built module"
#endif

namespace {

using bench_clock = bench_timing::clock;
using bench_timing::median;
using bench_timing::seconds_since;

// The typing of the module's loading: five integer elements, text for the
// rest, so that the bare loads parse the same values.
mxml_type_t entry_types(mxml_node_t *node) {
  static const char *const integer_elements[] = {"category", "featureflags", "mod_time",
                                                 "uniqueid", "ringTone"};
  const char *name = node ? mxmlGetElement(node) : nullptr;
  if (!name) return MXML_IGNORE;
  for (const char *candidate : integer_elements)
    if (std::strcmp(name, candidate) == 0) return MXML_INTEGER;
  return MXML_OPAQUE;
}

// Reads the book's entries in store order and loads each, as the module
// does, and hands each tree (and how many loaded before it) to visit; the
// tree is released after.  Returns how many loaded.
template <typename Visit>
int for_each_loaded_entry(int32_t book, Visit visit) {
  int32_t count = 0;
  int loaded = 0;
  if (pb_get_num_entries(book, &count) != 0) count = 0;
  for (int32_t index = 0; index < count; ++index) {
    char *document = nullptr;
    if (pb_read_entry(book, index, &document) != 0) break;
    mxml_node_t *tree = mxmlLoadString(nullptr, document, entry_types);
    pb_free_buffer(document);
    if (!tree) continue;
    visit(tree, loaded++);
    mxmlDelete(tree);
  }
  return loaded;
}

// How far the order the store hands the book out in is from each sort
// order: the share of neighbouring entries that already stand in that
// order (about half for a random order, all of them for a sorted one).
void describe_store_order(int32_t book) {
  std::string previous_name;
  int32_t previous_time = 0;
  int by_name = 0, by_time = 0;
  const int count = for_each_loaded_entry(book, [&](mxml_node_t *tree, int loaded) {
    mxml_node_t *name = mxmlFindElement(tree, tree, "realName", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *time = mxmlFindElement(tree, tree, "mod_time", nullptr, nullptr, MXML_DESCEND);
    const std::string this_name = name && mxmlGetOpaque(name) ? mxmlGetOpaque(name) : "";
    const int32_t this_time = time ? mxmlGetInteger(time) : 0;
    if (loaded > 0) {
      if (strcasecmp(previous_name.c_str(), this_name.c_str()) <= 0) ++by_name;
      if (previous_time >= this_time) ++by_time;
    }
    previous_name = this_name;
    previous_time = this_time;
  });
  const double pairs = std::max(1, count - 1);
  std::printf("  store order: neighbours in name order %.1f%%, in time order %.1f%%\n",
              100.0 * by_name / pairs, 100.0 * by_time / pairs);
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// The bare cost of reading the book: store reads, loads, releases.
double bare_read(int32_t book, int expected) {
  settle_bench_store();
  const auto start = bench_clock::now();
  const int loaded = for_each_loaded_entry(book, [](mxml_node_t *, int) {});
  const double elapsed = seconds_since(start);
  if (loaded != expected) {
    std::fprintf(stderr, "bare read loaded %d of %d entries\n", loaded, expected);
    std::exit(1);
  }
  return elapsed;
}

// What one timed call does: a Lua function of the setup script, its
// arguments and the size of the result it must give.
struct bench_call {
  const char *function;
  int flag;
  int limit;
  int sort_mode;
};

// One call from Lua; its result must hold expected items (-1: any).
double timed_call(lua_State *L, const bench_call &call, int32_t book, int expected) {
  settle_bench_store();
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_getglobal(L, call.function);
  lua_pushinteger(L, call.flag);
  lua_pushinteger(L, call.limit);
  lua_pushinteger(L, call.sort_mode);
  lua_pushinteger(L, book);
  const auto start = bench_clock::now();
  const int status = lua_pcall(L, 4, 1, 0);
  const double elapsed = seconds_since(start);
  if (status != 0 || (expected >= 0 && lua_tointeger(L, -1) != expected)) {
    std::fprintf(stderr, "%s(%d, %d, %d, %d): %s, expected %d items\n", call.function, call.flag,
                 call.limit, call.sort_mode, book, lua_tostring(L, -1), expected);
    std::exit(1);
  }
  lua_pop(L, 1);
  return elapsed;
}

// The result's size that a call must give over a book of size entries.
int expected_items(const bench_call &call, int size) {
  if (std::strcmp(call.function, "bench_read") != 0) return -1;
  return call.limit > 0 ? std::min(call.limit, size) : size;
}

enum class baseline { bare, direct };

struct bench_case {
  const char *label;
  bench_call call;
  baseline against;
  int goal;           // the number of the goal it belongs to
  bool sized_goal;     // whether the goal's bound grows for large books
  double bound;        // the ratio it may reach (below large_book entries when sized_goal)
  double large_bound;  // the bound from large_book entries on, when sized_goal
  long tree_bound;    // the most trees it may hold (0: no bound)
};

constexpr int sorted_limit = 50;
// From this size on, a direct read may cost more against the bare load:
// its result outgrows the caches.
constexpr int large_book = 50000;

const bench_case cases[] = {
    {"direct read (store order)", {"bench_read", 0, 0, 0}, baseline::bare, 2, true, 1.6, 1.8, 1},
    {"by name, limit 0", {"bench_read", 1, 0, 0}, baseline::direct, 1, false, 1.3, 0, 1},
    {"by name, limit 50", {"bench_read", 1, sorted_limit, 0}, baseline::direct, 1, false, 1.3, 0,
     sorted_limit},
    {"by modification time, limit 0", {"bench_read", 0, 0, 1}, baseline::direct, 1, false, 1.3, 0,
     1},
    {"by modification time, limit 50", {"bench_read", 0, sorted_limit, 1}, baseline::direct, 1,
     false, 1.3, 0, sorted_limit},
    {"by modification time, limit 10000", {"bench_read", 0, 10000, 1}, baseline::direct, 1, false,
     1.3, 0, 0},
    {"get_all_quickdials", {"bench_scan_quickdials", 0, 0, 0}, baseline::bare, 3, false, 1.2, 0, 1},
    {"get_all_vanity_codes", {"bench_scan_vanity", 0, 0, 0}, baseline::bare, 3, false, 1.2, 0, 1},
};
constexpr size_t case_count = std::size(cases);

struct tally {
  int checked = 0;
  int missed = 0;
};

const char *verdict(bool met, tally &goals) {
  ++goals.checked;
  if (met) return "ok";
  ++goals.missed;
  return "MISSED";
}

// The folder of the module measured: the one built with this program, or
// the folder PBL_BENCH_MODULE_DIR names (another build of the module, with
// the libraries it loads beside it), to compare builds in equal conditions.
std::string module_dir() {
  const char *dir = std::getenv("PBL_BENCH_MODULE_DIR");
  return dir && *dir ? dir : PBL_MODULE_DIR;
}

// The module's sorted list, found in the library that require loaded.
sortlist_node *const *module_sortlist() {
  void *module = dlopen((module_dir() + "/libphonebooklua.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) fail("the module is not loaded");
  void *list = dlsym(module, "sortlist");
  if (!list) fail("the module exports no sortlist");
  dlclose(module);
  return static_cast<sortlist_node *const *>(list);
}

lua_State *open_module() {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  const std::string setup =
      "package.cpath = '" + module_dir() + "/?.so'\n"
      "pb = require 'libphonebooklua'\n"
      "function bench_read(f, l, s, b) return #pb.read_book(f, l, s, b) end\n"
      "local function size(set) local n = 0 for _ in pairs(set) do n = n + 1 end return n end\n"
      "function bench_scan_quickdials(f, l, s, b)\n"
      "  pb.select_book(b) return size(pb.get_all_quickdials()) end\n"
      "function bench_scan_vanity(f, l, s, b)\n"
      "  pb.select_book(b) return size(pb.get_all_vanity_codes()) end\n";
  if (luaL_dostring(L, setup.c_str()) != 0) {
    std::fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
    std::exit(1);
  }
  return L;
}

// Only the cases whose label starts with this (all when empty), for
// profiling one of them.
std::string only_cases;

bool selected(const bench_case &c) {
  return std::strncmp(c.label, only_cases.c_str(), only_cases.size()) == 0;
}

void bench_book(lua_State *L, int size, int runs, std::mt19937 &rng, tally &goals) {
  std::vector<bench_entry> entries;
  std::vector<std::string> documents;
  size_t bytes = 0;
  for (int i = 0; i < size; ++i) {
    entries.push_back(make_entry(rng, i + 1));
    documents.push_back(entries.back().document);
    bytes += documents.back().size();
  }
  const int32_t book = make_bench_book("Bench " + std::to_string(size), documents);
  if (book < 0) fail("cannot make the benchmark's book");

  std::vector<double> bare;
  std::vector<std::vector<double>> times(case_count);
  for (int r = -1; r < runs; ++r) {  // run -1 warms up and is not counted
    const double bare_time = bare_read(book, size);
    if (r >= 0) bare.push_back(bare_time);
    for (size_t k = 0; k < case_count; ++k) {
      if (!selected(cases[k])) continue;
      const double t = timed_call(L, cases[k].call, book, expected_items(cases[k].call, size));
      if (r >= 0) times[k].push_back(t);
    }
  }
  std::vector<tree_count> counts;
  for (const bench_case &c : cases) {
    if (!selected(c)) {
      counts.push_back({0, -1, 0});
      continue;
    }
    // Counting the parked nodes at every load walks the list: only where
    // the list is short.
    start_tree_count(c.tree_bound > 1 ? module_sortlist() : nullptr);
    timed_call(L, c.call, book, expected_items(c.call, size));
    counts.push_back(stop_tree_count());
  }

  const double bare_median = median(bare);
  const double direct_median = times[0].empty() ? 0 : median(times[0]);
  std::printf("\n%s, %d entries (%zu bytes per document), median of %d runs\n",
              bench_store_name(), size, bytes / static_cast<size_t>(size), runs);
  describe_store_order(book);
  std::printf("  %-32s %9s %9s %7s %-17s %-6s %9s %-6s\n", "case", "ms", "us/entry", "ratio",
              "goal", "", "trees", "");
  std::printf("  %-32s %9.2f %9.3f\n", "bare: store reads, load, delete", bare_median * 1e3,
              bare_median * 1e6 / size);
  for (size_t k = 0; k < case_count; ++k) {
    const bench_case &c = cases[k];
    if (times[k].empty()) continue;
    const double m = median(times[k]);
    const double ratio = m / (c.against == baseline::bare ? bare_median : direct_median);
    const double bound = c.sized_goal && size >= large_book ? c.large_bound : c.bound;
    char goal[32];
    std::snprintf(goal, sizeof goal, "%d: <= %.1fx %s", c.goal, bound,
                  c.against == baseline::bare ? "bare" : "dir.");
    const char *time_verdict = verdict(ratio <= bound, goals);
    char trees[32];
    if (counts[k].parked >= 0)
      std::snprintf(trees, sizeof trees, "%ld (%ld)", counts[k].peak, counts[k].parked);
    else
      std::snprintf(trees, sizeof trees, "%ld", counts[k].peak);
    // Every case loads documents: a count that saw no tree at all has missed
    // the module's loads and proves nothing.
    const char *tree_verdict = "";
    const bool trees_seen = counts[k].peak >= 1;
    if (c.tree_bound == 1) tree_verdict = verdict(trees_seen && counts[k].peak <= 1, goals);
    else if (c.tree_bound)
      tree_verdict = verdict(trees_seen && counts[k].parked <= c.tree_bound, goals);
    std::printf("  %-32s %9.2f %9.3f %7.2f %-17s %-6s %9s %-6s\n", c.label, m * 1e3,
                m * 1e6 / size, ratio, goal, time_verdict, trees, tree_verdict);
    if (counts[k].alive != 0) {
      std::printf("  %s left %ld trees alive\n", c.label, counts[k].alive);
      verdict(false, goals);
    }
  }
  std::printf("  trees: the most trees alive at once in one call, and in parentheses the most\n"
              "  parked in the sorted list; goal 5: a direct read, a full sorted read and the\n"
              "  scans hold at most 1, a sorted read with limit %d parks at most %d (plus the\n"
              "  one being placed)\n",
              sorted_limit, sorted_limit);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes = {1000, 3000, 50000};
  int runs = 5;
  for (int i = 1; i < argc; i += 2) {
    const char *option = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool understood = false;
    if (value && std::strcmp(option, "--sizes") == 0) {
      sizes = parse_size_list(value);
      understood = !sizes.empty();
    } else if (value && std::strcmp(option, "--runs") == 0) {
      runs = std::atoi(value);
      understood = runs >= 1;
    } else if (value && std::strcmp(option, "--only") == 0) {
      only_cases = value;
      understood = true;
    }
    if (!understood) {
      std::fprintf(stderr, "usage: %s [--sizes 1000,3000,50000] [--runs 5] [--only LABEL]\n", argv[0]);
      return 2;
    }
  }
  if (!enter_private_ipc_namespace()) {
    std::fprintf(stderr, "cannot enter a private IPC namespace: %s\n", std::strerror(errno));
    return 2;
  }
  // A store of its own in a temporary folder, never the user's.
  char folder[] = "/tmp/read_book_bench.XXXXXX";
  if (!mkdtemp(folder)) {
    std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
    return 2;
  }
  if (!open_bench_store(folder)) return 1;
  lua_State *L = open_module();
  std::mt19937 rng(20261222);
  tally goals;
  for (const int size : sizes) bench_book(L, size, runs, rng, goals);
  lua_close(L);
  close_bench_store(folder);
  rmdir(folder);
  std::printf("\n%s: %d of %d goal checks met, %d missed\n", bench_store_name(),
              goals.checked - goals.missed, goals.checked, goals.missed);
  return 0;
}
