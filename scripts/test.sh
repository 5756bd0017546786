#!/usr/bin/env bash
# Builds the project and runs every test: the g++ build, then a clang build
# with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, which
# also replays the fuzzing corpus; then the browser tests of the web pages,
# and the cross build for the device's platform under qemu-mips
# (scripts/test-mips.sh).  Between the g++ and the clang build,
# check-install.sh installs into scratch places (cmake --install, luarocks
# make) and uses the result.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# The project's Lua tests once more on single-precision numbers, as the
# device's Lua has them (scripts/test-float-lua.sh).  They mostly wait for
# a clock that such a Lua reads in steps of 128 s, so they run beside the
# other steps; the end of this script waits for them.
mkdir -p build-float
scripts/test-float-lua.sh > build-float/test.log 2>&1 &
float_lua=$!

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPBL_BUILD_TESTS=ON -DPBL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" -LE timing
# The tests that assert how long something took, and the soak, on their own.
ctest --test-dir build --output-on-failure -L timing
scripts/check-install.sh

# Mini-XML built with AddressSanitizer from Debian's source package.
mxml_asan=$(scripts/mxml-asan.sh build-sanitize)
CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DPBL_SANITIZE=ON -DPBL_FUZZ=ON -DPBL_WERROR=ON -DPBL_BUILD_BENCH=OFF \
  -DPBL_MXML_PREFIX="$mxml_asan" >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE timing
ctest --test-dir build-sanitize --output-on-failure -L timing

scripts/test-web.sh

# The device's platform: big-endian 32-bit MIPS under qemu-mips.
scripts/test-mips.sh

# The store library and its tests once more under ThreadSanitizer.
scripts/store-tsan.sh

wait "$float_lua" || { cat build-float/test.log; echo "test.sh: the Lua tests failed on float numbers" >&2; exit 1; }
tail -n1 build-float/test.log
