# cmake --install: the module where Lua 5.1 finds C modules, the store
# library and its header, pbstore, the client and the documents.
#
# The module goes to lua5.1's INSTALL_CMOD when the prefix is Lua's own
# (/usr on Debian: lib/<multiarch>/lua/5.1), else to lib/lua/5.1 under the
# prefix, the folder Lua's default package.cpath names for /usr/local.
# Every folder is relative to the prefix, so `cmake --install --prefix P`
# and DESTDIR work, and every run path is relative to $ORIGIN: nothing
# installed points into the build folder.
include(GNUInstallDirs)

pkg_get_variable(LUA51_PREFIX lua5.1 prefix)

# pbl_lua_folder(result setting lua51_variable fallback): the folder of a
# kind of Lua module: the cache setting when given, else lua5.1's
# pkg-config variable when the prefix is Lua's own, else the fallback under
# the prefix.
function(pbl_lua_folder result setting lua51_variable fallback)
  pkg_get_variable(lua51_folder lua5.1 ${lua51_variable})
  if(${setting})
    set(folder ${${setting}})
  elseif(CMAKE_INSTALL_PREFIX STREQUAL LUA51_PREFIX AND lua51_folder MATCHES "^${LUA51_PREFIX}/")
    file(RELATIVE_PATH folder ${LUA51_PREFIX} ${lua51_folder})
  else()
    set(folder ${fallback})
  endif()
  set(${result} ${folder} PARENT_SCOPE)
endfunction()

set(PBL_INSTALL_LUA_CMODDIR "" CACHE PATH
    "Where the Lua module is installed, relative to the prefix or absolute (empty: lua5.1's INSTALL_CMOD under Lua's prefix, else lib/lua/5.1)")
pbl_lua_folder(pbl_cmoddir PBL_INSTALL_LUA_CMODDIR INSTALL_CMOD lib/lua/5.1)
# The pure-Lua core (the pbcore.* modules of core/, which pbl and the web
# pages require) goes where Lua's default package.path looks.
set(PBL_INSTALL_LUA_LMODDIR "" CACHE PATH
    "Where the pure-Lua core is installed, relative to the prefix or absolute (empty: lua5.1's INSTALL_LMOD under Lua's prefix, else share/lua/5.1)")
pbl_lua_folder(pbl_lmoddir PBL_INSTALL_LUA_LMODDIR INSTALL_LMOD share/lua/5.1)
option(PBL_INSTALL_CLIENT "Install the command-line client pbl" ON)
option(PBL_INSTALL_DEVELOPMENT "Install store/phonebook.h and the store library's link" ON)

# Absolute folders, only to compute the relative paths between them.
foreach(dir pbl_cmoddir pbl_lmoddir CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR CMAKE_INSTALL_DATADIR)
  if(IS_ABSOLUTE ${${dir}})
    set(${dir}_ABSOLUTE ${${dir}})
  else()
    set(${dir}_ABSOLUTE ${CMAKE_INSTALL_PREFIX}/${${dir}})
  endif()
endforeach()
set(pbl_client_installdir ${CMAKE_INSTALL_DATADIR}/libphonebooklua/client)

function(pbl_origin_path variable from to)
  file(RELATIVE_PATH relative ${from} ${to})
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(${variable} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${variable} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

# The module finds the store library and the XML input-encoding library
# next to itself in the build folder (and in a rock), and in the library
# folder when installed.  CMake's own run path change at install time pads
# the build run path with colons that the linker drops, and then fails; so
# the module is linked with the build folder's run path ($ORIGIN and the
# build folder, as without installing), and installing writes the
# installed one, which must not be longer, in its place.
pbl_origin_path(module_rpath ${pbl_cmoddir_ABSOLUTE} ${CMAKE_INSTALL_LIBDIR_ABSOLUTE})
set(module_build_folder ${PBL_OUTPUT_DIR})
# A cross build's module also finds the sysroot's libraries from the build
# tree, so that its tests run under the emulator.
if(CMAKE_CROSSCOMPILING)
  foreach(prefix IN LISTS PBL_SYSROOT)
    string(APPEND module_build_folder ":${prefix}/lib")
  endforeach()
endif()
string(LENGTH "${module_rpath}" installed_length)
string(LENGTH "$ORIGIN:${module_build_folder}" build_length)
while(build_length LESS installed_length)
  string(APPEND module_build_folder "/.")
  math(EXPR build_length "${build_length} + 2")
endwhile()
set_target_properties(phonebooklua PROPERTIES INSTALL_RPATH "$ORIGIN;${module_build_folder}"
                      BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS phonebooklua LIBRARY DESTINATION ${pbl_cmoddir})
install(CODE "
  set(cmoddir \"${pbl_cmoddir}\")
  if(NOT IS_ABSOLUTE \"\${cmoddir}\")
    set(cmoddir \"\${CMAKE_INSTALL_PREFIX}/\${cmoddir}\")
  endif()
  file(RPATH_SET FILE \"\$ENV{DESTDIR}\${cmoddir}/$<TARGET_FILE_NAME:phonebooklua>\"
       NEW_RPATH \"${module_rpath}\")
")

# A device build has only the module: the device brings its own store.
if(NOT PBL_DEVICE_BUILD)
  if(PBL_INSTALL_DEVELOPMENT)
    install(TARGETS phonebook LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/store/phonebook.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  else()
    install(TARGETS phonebook LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
  endif()
  install(TARGETS pbstore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The input-encoding stand-in, unless the device's XML library has the calls.
get_target_property(pbl_encoding_type mxml_encoding TYPE)
if(pbl_encoding_type STREQUAL "SHARED_LIBRARY")
  install(TARGETS mxml_encoding LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()

# The component "device": what a device takes from this project, stripped
# (cmake --install <build> --component device): the module, and the
# input-encoding stand-in when the device's XML library lacks the calls.
# Besides the symbols they lose the sections the loader never maps: the
# compiler's name (.comment) and MIPS's procedure descriptors for debuggers
# (.pdr).
install(TARGETS phonebooklua LIBRARY DESTINATION ${pbl_cmoddir} COMPONENT device EXCLUDE_FROM_ALL)
if(pbl_encoding_type STREQUAL "SHARED_LIBRARY")
  install(TARGETS mxml_encoding LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
          COMPONENT device EXCLUDE_FROM_ALL)
  set(pbl_device_libraries "\"\${libdir}/$<TARGET_FILE_NAME:mxml_encoding>\"")
else()
  set(pbl_device_libraries "")
endif()
install(CODE "
  set(cmoddir \"${pbl_cmoddir}\")
  set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
  foreach(folder cmoddir libdir)
    if(NOT IS_ABSOLUTE \"\${\${folder}}\")
      set(\${folder} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${\${folder}}\")
    else()
      set(\${folder} \"\$ENV{DESTDIR}\${\${folder}}\")
    endif()
  endforeach()
  set(module \"\${cmoddir}/$<TARGET_FILE_NAME:phonebooklua>\")
  file(RPATH_SET FILE \"\${module}\" NEW_RPATH \"${module_rpath}\")
  foreach(library \"\${module}\" ${pbl_device_libraries})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                            --remove-section=.pdr \"\${library}\" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"${CMAKE_STRIP} failed on \${library}\")
    endif()
  endforeach()
" COMPONENT device EXCLUDE_FROM_ALL)

if(PBL_INSTALL_CLIENT)
  file(RELATIVE_PATH PBL_CLIENT_DIR ${CMAKE_INSTALL_BINDIR_ABSOLUTE}
       ${CMAKE_INSTALL_PREFIX}/${pbl_client_installdir})
  file(RELATIVE_PATH PBL_MODULE_DIR ${CMAKE_INSTALL_BINDIR_ABSOLUTE}
       ${pbl_cmoddir_ABSOLUTE})
  file(RELATIVE_PATH PBL_CORE_DIR ${CMAKE_INSTALL_BINDIR_ABSOLUTE}
       ${pbl_lmoddir_ABSOLUTE})
  configure_file(${PROJECT_SOURCE_DIR}/client/pbl.in ${CMAKE_BINARY_DIR}/install/pbl @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/install/pbl DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/client/ DESTINATION ${pbl_client_installdir}
          FILES_MATCHING PATTERN "*.lua")
endif()

# The whole core folder, so that every module added to core/pbcore/ is
# installed with the rest.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/core/ DESTINATION ${pbl_lmoddir}
        FILES_MATCHING PATTERN "*.lua")

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/reference.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
