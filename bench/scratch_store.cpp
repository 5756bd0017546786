/*
 * Opening records its temporary folder in a file-level string and closing deletes what that string
 * names, so a program holds one store at a time and pairs each open with one close.
 */
#include "bench/scratch_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tests/harness/private_ipc.h"

#ifndef PBL_MODULE_DIR
#error "PBL_MODULE_DIR must name the folder of the built module"
#endif

namespace {

std::string folder;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

}  // namespace

lua_State *open_scratch_store(const char *name) {
  if (!enter_private_ipc_namespace()) {
    std::fprintf(stderr, "cannot enter a private IPC namespace: %s\n", std::strerror(errno));
    std::exit(2);
  }
  std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
  // mkdtemp overwrites the six X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder");
  folder = pattern;
  // Set before require, so the path is in the environment before any module code runs.
  setenv("PHONEBOOK_DB", (folder + "/phonebook.db").c_str(), 1);
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, "package.cpath = '" PBL_MODULE_DIR "/?.so'\n"
                       "pb = require 'libphonebooklua'\n") != 0)
    fail(lua_tostring(L, -1));
  return L;
}

void close_scratch_store(lua_State *L) {
  lua_close(L);
  const std::string database = folder + "/phonebook.db";
  // rmdir removes only an empty folder, so these files go first; a missing one is ignored.
  for (const char *suffix : {"", "-wal", "-shm", ".lock"}) std::remove((database + suffix).c_str());
  rmdir(folder.c_str());
}
