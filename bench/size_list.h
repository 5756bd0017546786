// The book sizes a benchmark is asked for, as "1000,3000,50000".
#ifndef BENCH_SIZE_LIST_H
#define BENCH_SIZE_LIST_H

#include <cstdlib>
#include <vector>

// The sizes of the list; empty unless the whole text is a comma-separated
// list of sizes from 1 to 10,000,000, so that a mistyped option measures
// nothing rather than fewer books than asked for.
inline std::vector<int> parse_size_list(const char *text) {
  std::vector<int> sizes;
  for (const char *p = text; *p;) {
    char *end = nullptr;
    const long size = std::strtol(p, &end, 10);
    if (end == p || size <= 0 || size > 10000000 || (*end != ',' && *end != '\0')) return {};
    sizes.push_back(static_cast<int>(size));
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

#endif
