// The XML library's own definition of a function that a benchmark program
// defines (and exports) itself to count the calls on their way.
#ifndef BENCH_NEXT_DEFINITION_H
#define BENCH_NEXT_DEFINITION_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

template <typename Function>
Function next_definition(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (!symbol) {
    std::fprintf(stderr, "cannot find %s in the XML library\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

#endif
