#!/usr/bin/env bash
# The project's Lua tests on single-precision numbers, as the device's
# interpreter has them: a host Lua 5.1 with float numbers
# (scripts/host-float-lua.sh) and the module built against its headers run
# every test that the stock lua5.1 runs (the core's rules, the client over
# the module and the store, the module's interpreter scripts, the
# documentation's examples), then the web's Lua unit tests (every
# tests/web/*_test.lua).
#
#   scripts/test-float-lua.sh [build folder]       (default: build-float)
#
# The float Lua is kept in build-float-lua/ and reused while its key holds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-float}")
jobs=${JOBS:-4}
lua=$(scripts/host-float-lua.sh build-float-lua | tail -n1)
prefix=$(dirname "$(dirname "$lua")")
# lua5.1's headers come from the float prefix's lua5.1.pc; the tests'
# interpreter is the float one (luajit, also found, is not run here: it
# could not load a module built for float numbers).
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPBL_BUILD_TESTS=ON -DPBL_BUILD_BENCH=OFF -DLUA51_INTERPRETER="$lua" >/dev/null
grep -qxF "LUA51_INCLUDE_DIRS:INTERNAL=$prefix/include" "$build/CMakeCache.txt" ||
  { echo "test-float-lua: $build does not build against $prefix (remove the folder)" >&2; exit 1; }
cmake --build "$build" --target phonebooklua pbstore -j"$jobs" >/dev/null
# Every part runs; the step fails at the end when one of them failed.
failed=()
ctest --test-dir "$build" --output-on-failure -j"$jobs" -R '_lua5\.1$' || failed+=("ctest in $build")
for test in tests/web/*_test.lua; do
  LUA_PATH="$PWD/web/lib/?.lua;$PWD/core/?.lua;;" "$lua" "$test" || failed+=("$test")
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'test-float-lua: failed on float numbers: %s\n' "${failed[*]}" >&2
  exit 1
fi
echo "test-float-lua: ok"
