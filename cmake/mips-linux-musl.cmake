# Cross build for a device with musl: big-endian 32-bit MIPS Linux, with
# Debian's mips-linux-gnu compilers pointed at a musl sysroot that
# scripts/mips-sysroot.sh built (its lib/musl-gcc.specs and musl-g++.specs).
#
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-musl.cmake \
#     -DPBL_SYSROOT=<musl sysroot> [-DPBL_LUA_PREFIX=<musl sysroot>/lua-float]
#
# The first folder of PBL_SYSROOT is the musl sysroot.  Its loader names the
# float ABI: ld-musl-mips-sf.so.1 is the soft-float one, and everything is
# then built with -msoft-float and runs under qemu as a 24Kc, a CPU without
# an FPU, so that a floating-point instruction traps.  The C++ library, where
# a C++ program or the store uses one, is linked statically.
set(PBL_CROSS_TRIPLET mips-linux-gnu)
set(CMAKE_C_COMPILER ${PBL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PBL_CROSS_TRIPLET}-g++)
set(pbl_toolchain_folders "")
include(${CMAKE_CURRENT_LIST_DIR}/mips-cross.cmake)

list(GET PBL_SYSROOT 0 pbl_musl)
if(NOT EXISTS ${pbl_musl}/lib/musl-gcc.specs)
  message(FATAL_ERROR "PBL_SYSROOT: ${pbl_musl} is not a musl sysroot of scripts/mips-sysroot.sh")
endif()
if(EXISTS ${pbl_musl}/lib/ld-musl-mips-sf.so.1)
  set(pbl_float_abi "-msoft-float")
  set(pbl_qemu_cpu -cpu 24Kc)
else()
  set(pbl_float_abi "")
  set(pbl_qemu_cpu "")
endif()
set(CMAKE_C_FLAGS_INIT "-specs=${pbl_musl}/lib/musl-gcc.specs ${pbl_float_abi}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${pbl_musl}/lib/musl-g++.specs ${pbl_float_abi}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++")

# Programs built for the device run through qemu with musl's loader, which
# their program header names by its path in the sysroot.
find_program(PBL_QEMU_MIPS qemu-mips)
if(PBL_QEMU_MIPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PBL_QEMU_MIPS} ${pbl_qemu_cpu})
endif()
