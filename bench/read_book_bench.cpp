// Benchmark of read_book over books of many entries.
//
// For each book size it measures, in one run of the program:
//   - the bare cost: the same store reads (pb_get_num_entries, pb_read_entry,
//     pb_free_buffer) plus mxmlLoadString and mxmlDelete of every document;
//   - read_book in direct mode (sort_by_name, flag 0: store order);
//   - read_book sorted by name (flag 1 with an empty internal numbers book,
//     which puts the read through the sorted entry list);
//   - read_book sorted by modification time, without and with a limit of 10.
// Each figure is the median of several runs; the Lua garbage is collected
// between runs, outside the timed part.  Entries arrive in random name
// order, as in a book that grew over the years; their modification times
// are the ones the store stamps when it writes them.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <lua.hpp>
#include <mxml.h>

#include "store/phonebook.h"
#include "tests/harness/private_ipc.h"

#ifndef PBL_MODULE_DIR
#error "PBL_MODULE_DIR must name the folder of the built module"
#endif

namespace {

using bench_clock = std::chrono::steady_clock;

const char *const given_names[] = {"Anna", "Bernd", "Clara", "David", "Eva", "Frank",
                                   "Greta", "Hans", "Ida", "Jonas", "Karla", "Lukas",
                                   "maria", "Nils", "Olga", "Paul", "Rita", "Stefan"};
const char *const family_names[] = {"Albrecht", "Becker", "Carstens", "Dietrich", "Engel",
                                    "Fischer", "Graf", "Hoffmann", "Jansen", "Krüger",
                                    "Lange", "Meyer", "Neumann", "Otto", "Peters",
                                    "Richter", "Schulz", "Thomsen", "Vogel", "Weber"};
const char *const number_types[] = {"home", "mobile", "work", "fax_work"};

template <size_t n>
const char *pick(std::mt19937 &rng, const char *const (&names)[n]) {
  return names[rng() % n];
}

std::string digits(std::mt19937 &rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('0' + rng() % 10);
  return text;
}

// One entry document as the store hands it out: a name, one to three
// numbers, up to two e-mail addresses, the scalar fields.
std::string make_document(std::mt19937 &rng, int uid) {
  const std::string given = pick(rng, given_names);
  const std::string family = pick(rng, family_names);
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<contact>";
  doc += "<category>" + std::to_string(rng() % 3) + "</category>";
  doc += "<person><realName>" + given + " " + family + " " + std::to_string(uid % 97) +
         "</realName>";
  if (rng() % 10 == 0) doc += "<imageURL>/download/pic" + std::to_string(uid) + ".jpg</imageURL>";
  doc += "</person>";
  const int numbers = 1 + static_cast<int>(rng() % 3);
  doc += "<telephony nid=\"" + std::to_string(numbers) + "\">";
  for (int i = 0; i < numbers; ++i) {
    doc += "<number type=\"" + std::string(pick(rng, number_types)) + "\"";
    if (i == 0) doc += " prio=\"1\"";
    if (rng() % 10 == 0) doc += " quickdial=\"" + std::to_string(rng() % 99 + 1) + "\"";
    if (rng() % 20 == 0) doc += " vanity=\"" + family.substr(0, 4) + "\"";
    doc += " id=\"" + std::to_string(i) + "\">0" + digits(rng, 9 + static_cast<int>(rng() % 3)) +
           "</number>";
  }
  doc += "</telephony>";
  const int emails = static_cast<int>(rng() % 3);
  doc += "<services nid=\"" + std::to_string(emails) + "\">";
  for (int i = 0; i < emails; ++i)
    doc += "<email classifier=\"" + std::string(i ? "work" : "private") + "\" id=\"" +
           std::to_string(i) + "\">" + given + "." + family + std::to_string(i) +
           "@example.org</email>";
  doc += "</services>";
  doc += "<setup><ringTone>" + std::to_string(rng() % 5) + "</ringTone></setup>";
  doc += "<features doorphone=\"0\"/>";
  doc += "<mod_time>" + std::to_string(1000000 + rng() % 900000000) + "</mod_time>";
  doc += "<uniqueid>" + std::to_string(uid) + "</uniqueid>";
  doc += "</contact>\n";
  return doc;
}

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

double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The bare cost of reading the book: store reads, loads, releases.
double bare_read(int32_t book, int expected) {
  const auto start = bench_clock::now();
  int32_t count = 0;
  int loaded = 0;
  if (pb_get_num_entries(book, &count) != 0) count = 0;
  for (int32_t index = 0; index < count; ++index) {
    char *document = nullptr;
    if (pb_read_entry(book, index, &document) != 0) break;
    mxml_node_t *tree = mxmlLoadString(nullptr, document, entry_types);
    pb_free_buffer(document);
    if (!tree) continue;
    ++loaded;
    mxmlDelete(tree);
  }
  const double elapsed = seconds_since(start);
  if (loaded != expected) {
    std::fprintf(stderr, "bare read loaded %d of %d entries\n", loaded, expected);
    std::exit(1);
  }
  return elapsed;
}

// One read_book call from Lua; the number of entry tables must be expected.
double timed_read_book(lua_State *L, int flag, int limit, int sort_mode, int32_t book,
                       int expected) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_getglobal(L, "bench_read");
  lua_pushinteger(L, flag);
  lua_pushinteger(L, limit);
  lua_pushinteger(L, sort_mode);
  lua_pushinteger(L, book);
  const auto start = bench_clock::now();
  const int status = lua_pcall(L, 4, 1, 0);
  const double elapsed = seconds_since(start);
  if (status != 0 || lua_tointeger(L, -1) != expected) {
    std::fprintf(stderr, "read_book(%d, %d, %d, %d): %s, expected %d entries\n", flag, limit,
                 sort_mode, book, lua_tostring(L, -1), expected);
    std::exit(1);
  }
  lua_pop(L, 1);
  return elapsed;
}

struct read_case {
  const char *label;
  int flag;
  int limit;
  int sort_mode;
};

const read_case cases[] = {
    {"direct (store order)", 0, 0, 0},
    {"sorted by name", 1, 0, 0},
    {"sorted by modification time", 0, 0, 1},
    {"by modification time, limit 10", 0, 10, 1},
};

std::vector<int> parse_sizes(const char *text) {
  std::vector<int> sizes;
  for (const char *p = text; *p;) {
    char *end = nullptr;
    const long size = std::strtol(p, &end, 10);
    if (end == p || size <= 0) break;
    sizes.push_back(static_cast<int>(size));
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes = {1000, 10000};
  int runs = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = parse_sizes(argv[i + 1]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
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
  const std::string database = std::string(folder) + "/phonebook.db";
  setenv("PHONEBOOK_DB", database.c_str(), 1);
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  const char *setup =
      "package.cpath = '" PBL_MODULE_DIR "/?.so'\n"
      "pb = require 'libphonebooklua'\n"
      "function bench_read(f, l, s, b) return #pb.read_book(f, l, s, b) end\n";
  if (luaL_dostring(L, setup) != 0) {
    std::fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
    return 1;
  }

  std::printf("read_book over the phonebook store, median of %d runs\n", runs);
  std::printf("%8s  %-32s %10s %10s %8s\n", "entries", "case", "ms", "us/entry", "ratio");
  std::mt19937 rng(20261222);
  for (const int size : sizes) {
    int32_t book = -1;
    const std::string name = "Bench " + std::to_string(size);
    if (pb_create_new_book(name.c_str(), &book) != 0) {
      std::fprintf(stderr, "cannot create a book\n");
      return 1;
    }
    size_t bytes = 0;
    if (pb_lock() != 0) {
      std::fprintf(stderr, "cannot take the store lock\n");
      return 1;
    }
    for (int i = 0; i < size; ++i) {
      const std::string doc = make_document(rng, i + 1);
      bytes += doc.size();
      int32_t index = -1;
      if (pb_write_entry(book, &index, doc.c_str()) != 0) {
        std::fprintf(stderr, "cannot store an entry\n");
        pb_unlock();
        return 1;
      }
    }
    pb_unlock();
    // Runs are interleaved (bare, then every case, run after run) after one
    // unmeasured warm-up pass, so that drift of the machine affects all
    // figures alike.
    constexpr size_t case_count = std::size(cases);
    std::vector<double> bare;
    std::vector<std::vector<double>> times(case_count);
    for (int r = -1; r < runs; ++r) {
      const double bare_time = bare_read(book, size);
      if (r >= 0) bare.push_back(bare_time);
      for (size_t k = 0; k < case_count; ++k) {
        const read_case &c = cases[k];
        const int expected = c.limit ? std::min(c.limit, size) : size;
        const double t = timed_read_book(L, c.flag, c.limit, c.sort_mode, book, expected);
        if (r >= 0) times[k].push_back(t);
      }
    }
    const double bare_median = median(bare);
    std::printf("%8d  %-32s %10.2f %10.3f %8s   (%zu bytes per document)\n", size,
                "bare store reads + load + delete", bare_median * 1e3,
                bare_median * 1e6 / size, "1.00", bytes / static_cast<size_t>(size));
    for (size_t k = 0; k < case_count; ++k) {
      const double m = median(times[k]);
      std::printf("%8d  %-32s %10.2f %10.3f %8.2f\n", size, cases[k].label, m * 1e3,
                  m * 1e6 / size, m / bare_median);
    }
  }
  lua_close(L);
  for (const char *suffix : {"", "-wal", "-shm", ".lock"}) std::remove((database + suffix).c_str());
  rmdir(folder);
  return 0;
}
