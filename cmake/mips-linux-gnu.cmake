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
set(PBL_CROSS_TRIPLET mips-linux-gnu)
set(CMAKE_C_COMPILER ${PBL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PBL_CROSS_TRIPLET}-g++)
set(pbl_toolchain_folders /usr/${PBL_CROSS_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/mips-cross.cmake)

# Programs built for the device run on the build machine through qemu (no
# binfmt needed); the C library and the loader come from the cross
# toolchain's folder.  They find the sysroot's libraries through the build
# tree's run paths, so the environment stays theirs.
find_program(PBL_QEMU_MIPS qemu-mips)
if(PBL_QEMU_MIPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PBL_QEMU_MIPS} -L /usr/${PBL_CROSS_TRIPLET})
endif()
