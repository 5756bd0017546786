-- The Lua module with the SQLite phonebook store and pbstore, built with
-- CMake against the system's Mini-XML 3.x and SQLite:
--   luarocks make                       (in this folder; Debian's luarocks)
--   luarocks --tree DIR make            (into a tree of your own)
-- The store library goes next to the module, which finds it there.
rockspec_format = "3.0"
package = "libphonebooklua"
version = "1.0-1"
source = {
  -- luarocks make builds the checkout it runs in; this names the project's
  -- repository for a packed rock.
  url = "git+https://example.invalid/libphonebooklua.git",
}
description = {
  summary = "Phonebooks of a telephony device for its Lua scripts, with a host store on SQLite",
  detailed = [[
    require "libphonebooklua" reads and changes phonebooks kept by the
    phonebook store (libphonebook, the pb_* calls); this rock brings a
    persistent store on SQLite and its pbstore tool.  docs/reference.md
    describes every function.
  ]],
  license = "Proprietary",
}
dependencies = {
  "lua ~> 5.1",
}
external_dependencies = {
  MXML = {header = "mxml.h", library = "mxml"},
  SQLITE = {header = "sqlite3.h", library = "sqlite3"},
}
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    CMAKE_INSTALL_LIBDIR = "$(LIBDIR)",
    CMAKE_INSTALL_BINDIR = "$(BINDIR)",
    PBL_INSTALL_LUA_CMODDIR = "$(LIBDIR)",
    PBL_INSTALL_LUA_LMODDIR = "$(LUADIR)",
    PBL_INSTALL_CLIENT = "OFF",
    PBL_INSTALL_DEVELOPMENT = "OFF",
    PBL_BUILD_TESTS = "OFF",
    PBL_BUILD_BENCH = "OFF",
  },
}
