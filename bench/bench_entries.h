// The entries of the benchmarks' books: random names (equal names and names
// that differ only in case among them), one to three numbers, up to two
// e-mail addresses, the scalar fields and a modification time that does not
// depend on the clock.
#ifndef BENCH_BENCH_ENTRIES_H
#define BENCH_BENCH_ENTRIES_H

#include <cstdint>
#include <random>
#include <string>

struct bench_entry {
  std::string name;
  int32_t time;
  std::string document;
};

// One entry as the store hands it out; serial is its unique id.
bench_entry make_entry(std::mt19937 &rng, int serial);

#endif
