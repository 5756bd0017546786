#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every figure with one command,
# each ratio beside its goal and a missed goal marked MISSED:
#   read_book_bench_fake  the module's book reads and scans over the tests'
#                         fake store
#   read_book_bench       the same over the SQLite store
#   read_book_memory      the memory a book read holds at its peak against
#                         its result, under Lua 5.1 and (_luajit) LuaJIT
#   store_bench           the SQLite store's own reads, moves and writes
#   store_lock_bench      the store lock with a second writer, and reads
#                         beside a lock wait
#   merge_bench           write_entry of entries with thousands of numbers
#                         against the bare store change
#   write_count_bench     the document loads and saves of one write_entry
#   load_check_bench      the check of unsafe texts against the load it guards
#   book_page_bench.sh    the book page's server time and pbl list over a
#                         book of 10,000 entries
#   page_times.sh         the web pages over loopback (book page, search,
#                         edit form) at 1,000 and 10,000 entries
#   phones_bench.lua      caller-ID lookups, the lookup index and the phone feeds
#                         against read_book of the same books (Lua, lua5.1)
#   login_bench.lua       the pages' password check, form tokens and a
#                         throttled login try against one SHA-256 block
# Arguments go to both read_book benchmarks (for example --sizes 10000
# --runs 3; the default is 1,000, 3,000 and 50,000 entries, 5 runs).  A
# benchmark that fails is reported (FAILED) and the others still run.  The
# last lines count the goals missed and, if any failed, the benchmarks that
# failed (the exit status is then 1).  PBL_JOBS sets the build jobs (default:
# nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PBL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The tests are configured for the fake store; only the benchmarks are built.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPBL_BUILD_TESTS=ON \
  -DPBL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$jobs" \
  --target read_book_bench_fake read_book_bench read_book_memory store_bench store_lock_bench \
  merge_bench write_count_bench load_check_bench phonebooklua pbstore >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Runs one benchmark; one that fails is reported and the others still run.
bench() {
  local status=0
  "$@" || status=$?
  [ "$status" = 0 ] || echo "FAILED: $* (exit status $status)"
}
{
  bench ./build-bench/bench/read_book_bench_fake "$@"
  echo
  bench ./build-bench/bench/read_book_bench "$@"
  echo
  bench ./build-bench/bench/read_book_memory
  if [ -x ./build-bench/bench/read_book_memory_luajit ]; then
    bench ./build-bench/bench/read_book_memory_luajit
  fi
  echo
  bench ./build-bench/bench/store/store_bench
  echo
  bench ./build-bench/bench/store/store_lock_bench
  echo
  bench ./build-bench/bench/merge_bench
  echo
  bench ./build-bench/bench/write_count_bench
  echo
  bench ./build-bench/bench/load_check_bench
  echo
  bench bench/pages/book_page_bench.sh build-bench
  echo
  bench bench/pages/page_times.sh build-bench 1000 10000
  echo
  LUA_CPATH="$PWD/build-bench/?.so;;" bench tests/run_over_new_store.sh ./build-bench/pbstore \
    lua5.1 bench/phones_bench.lua "$PWD"
  echo
  bench lua5.1 bench/login_bench.lua "$PWD"
} | tee "$log"
echo
# Every goal missed is marked MISSED once (a line may carry two marks).
echo "goals missed: $(grep -ow MISSED "$log" | wc -l)"
failed=$(grep -c '^FAILED: ' "$log" || true)
if [ "$failed" != 0 ]; then
  echo "benchmarks that failed (their figures are missing): $failed"
  exit 1
fi
