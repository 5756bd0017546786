// How often one write_entry loads and serialises an entry document, the
// module and the SQLite store together.
//
// The program defines mxmlLoadString and mxmlSaveAllocString itself and
// exports them, so every call the module and the store make passes through
// here, is counted and goes on to the XML library.  Each case writes one
// entry through write_entry (a stored one, the last a new one) and prints
// the two counts beside
// their goals (at most 2 loads and 3 saves); a count above its goal is
// marked MISSED.  The stored entry is checked afterwards, so that a count
// is only printed for a write that did what it should.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <lua.hpp>
#include <mxml.h>

#include "bench/next_definition.h"
#include "bench/scratch_store.h"
#include "store/phonebook.h"

namespace {

bool counting = false;
long loads = 0;
long saves = 0;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

const char stored_entry[] =
    "<contact><person><realName>Ann</realName><imageURL>/img/ann.jpg</imageURL></person>"
    "<category>2</category><ringTone>3</ringTone>"
    "<telephony nid=\"3\"><number id=\"1\" type=\"home\">0301</number>"
    "<number id=\"2\" type=\"mobile\" quickdial=\"4\">0172</number></telephony>"
    "<services nid=\"2\"><email id=\"1\" classifier=\"work\">ann@example.org</email></services>"
    "%s</contact>";

const char doorphone_element[] =
    "<doorphone><videoURL>http://door/v</videoURL><doorOpenerKey>#9</doorOpenerKey></doorphone>"
    "<featureflags>2</featureflags>";

struct write_case {
  const char *what;
  bool stored_doorphone;
  const char *edit;   // Lua run on the entry table `e` before it is written
  const char *check;  // Lua condition on the entry read back afterwards
};

const write_case cases[] = {
    {"written back as read", false, "", "r.name == 'Ann' and r.image == '/img/ann.jpg'"},
    {"new name", false, "e.name = 'Bea'", "r.name == 'Bea' and #r.numbers == 2"},
    {"intercom record kept", true, "", "r.doorphone[1].video_url == 'http://door/v'"},
    {"intercom record removed", true, "e.doorphone = nil", "r.doorphone == nil"},
    {"one number less", false, "table.remove(e.numbers)", "#r.numbers == 1"},
    // Not a stored entry: the same goals hold for a new one.
    {"a new entry", false, "e = {name = 'Zoe', numbers = {{number = '1'}}}",
     "pb.read_entry(1, b).name == 'Zoe'"},
};

// Stores the case's entry as entry 0 of a new book and returns the book.
int32_t store_case(const write_case &c, int round) {
  int32_t book = -1;
  const std::string name = "Count " + std::to_string(round);
  if (pb_create_new_book(name.c_str(), &book) != 0) fail("cannot create a book");
  char document[1024];
  std::snprintf(document, sizeof document, stored_entry, c.stored_doorphone ? doorphone_element : "");
  int32_t index = -1;
  if (pb_write_entry(book, &index, document) != 0) fail("cannot store the entry");
  return book;
}

void run_lua(lua_State *L, const std::string &chunk) {
  if (luaL_dostring(L, chunk.c_str()) != 0) fail(lua_tostring(L, -1));
}

}  // namespace

extern "C" mxml_node_t *mxmlLoadString(mxml_node_t *top, const char *text, mxml_load_cb_t cb) {
  using load_fn = mxml_node_t *(*)(mxml_node_t *, const char *, mxml_load_cb_t);
  static const load_fn load = next_definition<load_fn>("mxmlLoadString");
  if (counting) ++loads;
  return load(top, text, cb);
}

extern "C" char *mxmlSaveAllocString(mxml_node_t *node, mxml_save_cb_t cb) {
  using save_fn = char *(*)(mxml_node_t *, mxml_save_cb_t);
  static const save_fn save = next_definition<save_fn>("mxmlSaveAllocString");
  if (counting) ++saves;
  return save(node, cb);
}

int main() {
  lua_State *L = open_scratch_store("write_count_bench");

  constexpr long load_goal = 2, save_goal = 3;
  int missed = 0;
  std::printf("write_entry: mxmlLoadString and mxmlSaveAllocString calls\n");
  std::printf("%-26s %6s %6s %6s %6s\n", "case", "loads", "goal", "saves", "goal");
  int round = 0;
  for (const write_case &c : cases) {
    const int32_t book = store_case(c, ++round);
    const std::string b = std::to_string(book);
    run_lua(L, "e = pb.read_entry(0, " + b + "); " + c.edit);
    loads = saves = 0;
    counting = true;
    run_lua(L, "written = pb.write_entry(e, " + b + ")");
    counting = false;
    run_lua(L, "b = " + b + "; r = pb.read_entry(0, b); assert(written == 0, 'write_entry gave ' .. "
               "written); assert(" + std::string(c.check) + ", 'the entry was not written as asked')");
    const bool over = loads > load_goal || saves > save_goal;
    missed += over;
    std::printf("%-26s %6ld %6ld %6ld %6ld%s\n", c.what, loads, load_goal, saves, save_goal,
                over ? "  MISSED" : "");
  }
  close_scratch_store(L);
  std::printf("%d goal%s missed\n", missed, missed == 1 ? "" : "s");
  return 0;
}
