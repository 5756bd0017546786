#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: read_book_bench (arguments
# are passed on, for example --sizes 1000,10000 --runs 9), then the store's
# own benchmark (reads, moves, writes against baselines of the same run).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPBL_BUILD_TESTS=OFF \
  -DPBL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$jobs" --target read_book_bench store_bench \
  store_lock_bench merge_bench load_check_bench >/dev/null
./build-bench/bench/read_book_bench "$@"
echo
# The SQLite store: pb_read_entry, moves and writes.
./build-bench/bench/store/store_bench
echo
./build-bench/bench/store/store_lock_bench
echo
./build-bench/bench/merge_bench
echo
./build-bench/bench/load_check_bench
