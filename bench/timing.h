// Timing helpers of the benchmarks: a steady clock, elapsed seconds and the
// median of several runs.
#ifndef PBL_BENCH_TIMING_H
#define PBL_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench_timing {

using clock = std::chrono::steady_clock;

inline double seconds_since(clock::time_point start) {
  return std::chrono::duration<double>(clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench_timing

#endif
