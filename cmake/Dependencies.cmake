# Lua 5.1 headers (the interpreter provides the symbols), Mini-XML 3.x.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MXML REQUIRED IMPORTED_TARGET mxml)
if(MXML_VERSION VERSION_GREATER_EQUAL 4)
  message(FATAL_ERROR "Mini-XML 3.x is required, found ${MXML_VERSION}")
endif()
if(PBL_DEVICE_BUILD)
  # A device's sysroot may carry the Lua headers without a .pc file.
  pkg_check_modules(LUA51 lua5.1)
  if(NOT LUA51_FOUND)
    find_path(LUA51_INCLUDE_DIRS lua.h PATH_SUFFIXES lua5.1 REQUIRED)
  endif()
else()
  pkg_check_modules(LUA51 REQUIRED lua5.1)
endif()

# Headers only: the module must not link liblua.
add_library(lua51_headers INTERFACE)
target_include_directories(lua51_headers SYSTEM INTERFACE ${LUA51_INCLUDE_DIRS})

# The interpreter itself, for the test harness and the benchmarks.
if(NOT PBL_DEVICE_BUILD)
  find_library(LUA51_LIBRARY NAMES lua5.1 REQUIRED)
  add_library(lua51_interpreter INTERFACE)
  target_link_libraries(lua51_interpreter INTERFACE lua51_headers ${LUA51_LIBRARY} m dl)
endif()
