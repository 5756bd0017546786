// Another process that keeps changing a book while a test reads it: it adds
// entries with random names (they land all over the book's name order) and
// deletes them again, one commit each, until stopped.  The entries that
// were in the book before stay the whole time.
#ifndef PB_CHURNER_H
#define PB_CHURNER_H

#include <cstdint>
#include <sys/types.h>

#include "tests/store/store_fixture.h"

class churner {
 public:
  // Forks the churner over the book and returns once it has begun.
  explicit churner(int32_t book);
  ~churner();
  churner(const churner &) = delete;
  churner &operator=(const churner &) = delete;
  // Stops it; true when every change it made succeeded.
  bool stop();

 private:
  [[noreturn]] void churn(int32_t book);
  channel started_, stop_;
  pid_t child_ = -1;
};

#endif
