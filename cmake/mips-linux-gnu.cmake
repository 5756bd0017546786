# Cross build for the device: big-endian 32-bit MIPS Linux with Debian's
# gcc-mips-linux-gnu / g++-mips-linux-gnu.
#
#   cmake -S . -B build-device \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake -DPBL_SYSROOT=<sysroot>
#
# PBL_SYSROOT is a folder with include/ and lib/ (and lib/pkgconfig/) that
# holds the device's libraries; PBL_LUA_PREFIX, when set, is a second such
# folder with the Lua 5.1 headers and library to build against (one sysroot
# can hold several Lua builds).  Headers and libraries are looked up there
# and in the cross compiler's own folders only, never in the host's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(PBL_CROSS_TRIPLET mips-linux-gnu)
set(CMAKE_C_COMPILER ${PBL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PBL_CROSS_TRIPLET}-g++)

set(PBL_SYSROOT "" CACHE PATH "Folder with the device's headers and libraries")
set(PBL_LUA_PREFIX "" CACHE PATH "Folder with the Lua 5.1 build to use (default: PBL_SYSROOT)")
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PBL_SYSROOT PBL_LUA_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${PBL_CROSS_TRIPLET})
foreach(prefix IN ITEMS "${PBL_LUA_PREFIX}" "${PBL_SYSROOT}")
  if(prefix)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${prefix})
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only.
set(pc_path "")
foreach(prefix IN ITEMS "${PBL_LUA_PREFIX}" "${PBL_SYSROOT}")
  if(prefix)
    list(APPEND pc_path ${prefix}/lib/pkgconfig)
  endif()
endforeach()
list(JOIN pc_path ":" pc_path)
set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs built for the device run on the build machine through qemu; the
# C library and loader come from the cross toolchain's folder.
# The sysroot's shared libraries are found through the loader's search path.
find_program(PBL_QEMU_MIPS qemu-mips)
if(PBL_QEMU_MIPS)
  set(library_path "")
  foreach(prefix IN ITEMS "${PBL_LUA_PREFIX}" "${PBL_SYSROOT}")
    if(prefix)
      list(APPEND library_path ${prefix}/lib)
    endif()
  endforeach()
  list(JOIN library_path ":" library_path)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PBL_QEMU_MIPS} -L /usr/${PBL_CROSS_TRIPLET}
      -E LD_LIBRARY_PATH=${library_path})
endif()
