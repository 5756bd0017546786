# What the MIPS toolchain files share: the target, and headers, libraries and
# pkg-config files looked up in the device's folders only, never in the
# host's.  The including file sets PBL_CROSS_TRIPLET, the compilers and
# pbl_toolchain_folders (the toolchain's own library folders, if any).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(PBL_SYSROOT "" CACHE STRING "Folders with the device's headers and libraries (a list)")
set(PBL_LUA_PREFIX "" CACHE PATH "Folder with the Lua 5.1 build to use (default: PBL_SYSROOT)")
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PBL_SYSROOT PBL_LUA_PREFIX)

set(pbl_prefixes ${PBL_LUA_PREFIX} ${PBL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${pbl_prefixes} ${pbl_toolchain_folders})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only.
set(pc_path "")
foreach(prefix IN LISTS pbl_prefixes)
  list(APPEND pc_path ${prefix}/lib/pkgconfig)
endforeach()
list(JOIN pc_path ":" pc_path)
set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
