# Lua 5.1 headers (the interpreter provides the symbols), Mini-XML 3.x.
find_package(PkgConfig REQUIRED)
# PBL_MXML_PREFIX names an installed Mini-XML to use in place of the
# system's, for example the one scripts/mxml-asan.sh builds with
# AddressSanitizer; everything that links it also finds it at run time.
set(PBL_MXML_PREFIX "" CACHE PATH "Prefix of a Mini-XML build to use instead of the system's")
if(PBL_MXML_PREFIX)
  if(NOT EXISTS ${PBL_MXML_PREFIX}/lib/pkgconfig/mxml.pc)
    message(FATAL_ERROR "PBL_MXML_PREFIX: no lib/pkgconfig/mxml.pc in ${PBL_MXML_PREFIX}")
  endif()
  set(ENV{PKG_CONFIG_PATH} "${PBL_MXML_PREFIX}/lib/pkgconfig")
  pkg_check_modules(MXML REQUIRED IMPORTED_TARGET NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH mxml)
  set_property(TARGET PkgConfig::MXML APPEND PROPERTY
               INTERFACE_LINK_OPTIONS "-Wl,-rpath,${PBL_MXML_PREFIX}/lib")
else()
  pkg_check_modules(MXML REQUIRED IMPORTED_TARGET mxml)
endif()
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
