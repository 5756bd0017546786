#!/usr/bin/env bash
# The store library and its thread, process and call tests built with
# ThreadSanitizer (clang) and run; any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PBL_JOBS:-$(nproc 2>/dev/null || echo 2)}

CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DPBL_TSAN=ON -DPBL_WERROR=ON \
  -DPBL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target phonebook pbstore store_tests store_thread_tests \
  store_multiprocess_tests
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R '^store_(thread_|multiprocess_)?tests$'
