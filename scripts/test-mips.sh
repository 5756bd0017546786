#!/usr/bin/env bash
# The device's platform: builds the big-endian MIPS sysroot (cached in
# build-mips/sysroot), cross-builds the module, the store, pbstore and every
# test against each of its two Lua 5.1 builds (double and single-precision
# numbers) and runs the whole suite under qemu-mips, the fuzz corpus replay
# and the memory-exhaustion sweeps included.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
sysroot=$PWD/build-mips/sysroot
start=$SECONDS

PBL_JOBS=$jobs scripts/mips-sysroot.sh "$sysroot"
for numbers in double float; do
  build=build-mips/$numbers
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-gnu.cmake" \
    -DPBL_SYSROOT="$sysroot" -DPBL_LUA_PREFIX="$sysroot/lua-$numbers" \
    -DPBL_BUILD_TESTS=ON -DPBL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$jobs"
  # The module really is a big-endian 32-bit MIPS object.
  module=$(readlink -f "$build/libphonebooklua.so.1")
  file -L "$module" | grep -q 'ELF 32-bit MSB .*MIPS' || {
    echo "not a big-endian 32-bit MIPS object: $(file -L "$module")" >&2
    exit 1
  }
  echo "mips ($numbers numbers): $(file -L "$module" | cut -d, -f1-3)"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
done
echo "mips: sysroot, builds and tests took $((SECONDS - start)) s"
