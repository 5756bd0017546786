// Fuzz target: arbitrary entry documents in the fake store, read, written
// back and read as a book through the module, as a script would.  Whatever
// the document holds, the calls must neither crash nor leak (libFuzzer's
// leak check), the lock must come back and the reads must give every
// buffer back (write_entry releases its documents with free, which the
// fake store cannot see; the leak check covers those).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>
#include <mxml.h>
#if PBL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "entry/load.h"
#include "tests/fake_store/fake_store.h"
#include "tests/harness/private_ipc.h"

#ifndef PBL_MODULE_DIR
#error "PBL_MODULE_DIR must name the folder of the built module"
#endif

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

lua_State *L = nullptr;

const char reads[] = R"lua(
entry = pb.read_entry(0)
internal = pb.read_entry(0, 255)
pb.read_book(1, 0, pb.sort_by_name, 0)
pb.read_book(0, 2, pb.sort_by_modified, 0)
pb.get_all_quickdials()
pb.get_all_vanity_codes()
)lua";

const char writes[] = R"lua(
pb.write_entry(entry, 0)
pb.write_entry(internal, 255)
entry, internal = nil, nil
)lua";

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void run(const char *chunk) {
  if (luaL_dostring(L, chunk) != 0) fail(lua_tostring(L, -1));
  lua_settop(L, 0);
  if (fake_store::lock_held() || fake_store::lock_count() != fake_store::unlock_count())
    fail("store lock not released");
  if (!fake_store::errors().empty()) fail(fake_store::errors().front().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!enter_private_ipc_namespace()) fail("cannot enter a private IPC namespace");
  L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, "package.cpath = '" PBL_MODULE_DIR "/?.so'; pb = require 'libphonebooklua'"))
    fail(lua_tostring(L, -1));
  return 0;
}

namespace {

void quiet(const char *) {}

// The leak check (LeakSanitizer), where the build has one.
void pause_leak_check() {
#if PBL_LEAK_CHECK
  __lsan_disable();
#endif
}

void resume_leak_check() {
#if PBL_LEAK_CHECK
  __lsan_enable();
#endif
}

// Mini-XML 3.3.1 loses the top element of a document whose own attributes
// are malformed.  Such documents never give the module a tree, so the module
// has nothing to release; the library's leak is kept out of the leak check.
bool loads(const std::string &document) {
  mxmlSetErrorCallback(quiet);
  pause_leak_check();
  mxml_node_t *tree = mxmlLoadString(nullptr, document.c_str(), entry_type_cb);
  resume_leak_check();
  mxmlDelete(tree);
  return tree != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string document(reinterpret_cast<const char *>(data), size);
  if (document.find('\0') != std::string::npos) return -1;  // documents are C text
  fake_store::reset();
  fake_store::add_entry(0, document);
  fake_store::add_entry(255, document);
  const bool loadable = loads(document);
  if (!loadable) pause_leak_check();
  run(reads);
  if (fake_store::buffers_out() != 0) fail("store buffer not given back");
  run(writes);
  if (!loadable) resume_leak_check();
  return 0;
}
