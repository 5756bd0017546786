# Cross build for the device: big-endian 32-bit MIPS Linux with Debian's
# gcc-mips-linux-gnu / g++-mips-linux-gnu.
#
#   cmake -S . -B build-device \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake -DPBL_SYSROOT=<sysroot>
#
# PBL_SYSROOT names the folders that hold the device's libraries, each with
# include/ and lib/ (and lib/pkgconfig/), as a CMake list (earlier folders
# win).  PBL_LUA_PREFIX, when set, is one more such folder, searched first,
# with the Lua 5.1 headers and library to build against, so that one
# sysroot can hold several Lua builds.  Headers and libraries are looked up
# there and in the cross compiler's own folders only, never in the host's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(PBL_CROSS_TRIPLET mips-linux-gnu)
set(CMAKE_C_COMPILER ${PBL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PBL_CROSS_TRIPLET}-g++)

set(PBL_SYSROOT "" CACHE STRING "Folders with the device's headers and libraries (a list)")
set(PBL_LUA_PREFIX "" CACHE PATH "Folder with the Lua 5.1 build to use (default: PBL_SYSROOT)")
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PBL_SYSROOT PBL_LUA_PREFIX)

set(pbl_prefixes ${PBL_LUA_PREFIX} ${PBL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${pbl_prefixes} /usr/${PBL_CROSS_TRIPLET})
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

# Programs built for the device run on the build machine through qemu (no
# binfmt needed); the C library and the loader come from the cross
# toolchain's folder.  They find the sysroot's libraries through the build
# tree's run paths, so the environment stays theirs.
find_program(PBL_QEMU_MIPS qemu-mips)
if(PBL_QEMU_MIPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PBL_QEMU_MIPS} -L /usr/${PBL_CROSS_TRIPLET})
endif()
