// A host that runs one interpreter after another over the real store, as a
// device's web server does, and uses Mini-XML itself in between.  Closing an
// interpreter unloads the module and, with it, the store (this program links
// neither); afterwards
//   - a malformed document that the host loads itself is reported by the
//     library's default error report: no callback points into the unloaded
//     code (before the fix the process died with SIGSEGV here), both after
//     an interpreter whose last load was the store's (a write) and after
//     one whose last load was the module's (a read),
//   - the memory the interpreters' writes left in the store is given back:
//     the heap does not grow with the number of interpreters run.
// Exits 0 when all holds; prints what did not otherwise.
#include <malloc.h>
#include <unistd.h>

#include <cstddef>

#include <cstdio>
#include <fstream>
#include <string>

#include <lua.hpp>
#include <mxml.h>

namespace {

// Each interpreter reads the first entry of the selected book, which the
// one before wrote, and writes it with a long name (the first one adds it).
// The write is last, so that the store's loads are the last ones made.
const char script[] = R"(
  local pb = require 'libphonebooklua'
  local round = ...
  local function name_of(r) return string.rep('n', 100000) .. r end
  if round > 0 then
    assert(pb.read_entry(0).name == name_of(round - 1), 'the last name did not come back')
  end
  local entry = round > 0 and {idx = 0, name = name_of(round)} or {name = name_of(round)}
  assert(pb.write_entry(entry) == 0, 'write_entry failed')
)";

// An interpreter that only reads: the module's load of the entry is the
// last load made.
const char read_script[] = R"(
  local pb = require 'libphonebooklua'
  assert(pb.read_entry(0).name ~= nil, 'the entry did not come back')
)";

bool run_interpreter(int round, const char *chunk = script) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  const bool ran = luaL_loadstring(L, chunk) == 0 &&
                   (lua_pushinteger(L, round), lua_pcall(L, 1, 0, 0) == 0);
  if (!ran) std::fprintf(stderr, "round %d: %s\n", round, lua_tostring(L, -1));
  lua_close(L);
  return ran;
}

bool is_mapped(const char *library) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(library) != std::string::npos) return true;
  return false;
}

// The heap in use, where the C library tells it (glibc 2.33 and later).
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
#define PBL_HEAP_IN_USE_KNOWN 1
#endif
#endif
#ifdef PBL_HEAP_IN_USE_KNOWN
bool heap_in_use(size_t *bytes) {
  *bytes = mallinfo2().uordblks;
  return true;
}
#else
bool heap_in_use(size_t *) { return false; }
#endif

// What the library reports for a malformed document the host loads itself,
// taken from stderr; "loaded" when it loads.
std::string report_of_malformed_load() {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(ends[1], 2);
  mxml_node_t *tree = mxmlLoadString(nullptr, "<a><b></a>", MXML_OPAQUE_CALLBACK);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(ends[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  if (tree) {
    mxmlDelete(tree);
    return "loaded";
  }
  return report;
}

}  // namespace

int main() {
  constexpr int rounds = 20;
  if (!run_interpreter(0)) return 1;
  size_t before = 0, after = 0;
  const bool measured = heap_in_use(&before);
  for (int round = 1; round <= rounds; ++round)
    if (!run_interpreter(round)) return 1;
  heap_in_use(&after);
  if (!measured) std::fprintf(stderr, "this C library does not tell the heap in use: not checked\n");
  int failures = 0;
  for (const char *library : {"/libphonebooklua.so", "/libphonebook.so"}) {
    if (is_mapped(library)) {
      std::fprintf(stderr, "%s is still loaded: the sequence did not run as a host runs it\n",
                   library);
      ++failures;
    }
  }
  // Each round's name is 100 KB: a round that loses the store's last text
  // loses that much.
  const size_t growth = after > before ? after - before : 0;
  if (growth > 100000 * rounds / 4) {
    std::fprintf(stderr, "the heap grew by %zu bytes over %d interpreters\n", growth, rounds);
    ++failures;
  }
  const auto check_report = [&failures](const char *after_what) {
    const std::string report = report_of_malformed_load();
    if (report.rfind("mxml: ", 0) == 0) return;
    std::fprintf(stderr, "after %s the host's malformed document gave \"%s\", not the library's report\n",
                 after_what, report.c_str());
    ++failures;
  };
  check_report("a write");
  if (!run_interpreter(rounds + 1, read_script)) return 1;
  check_report("a read");
  return failures == 0 ? 0 : 1;
}
