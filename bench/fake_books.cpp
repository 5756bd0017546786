// The benchmark's books in the tests' in-memory fake store: the documents
// are kept as they are, times included.  The fake logs every call; the log
// is emptied between timed calls.
#include "bench/bench_store.h"
#include "tests/fake_store/fake_store.h"

namespace {

int32_t next_book = 1;

}  // namespace

const char *bench_store_name() { return "fake store"; }

bool open_bench_store(const std::string &) {
  fake_store::reset();
  return true;
}

int32_t make_bench_book(const std::string &name, const std::vector<std::string> &documents) {
  const int32_t book = next_book++;
  fake_store::add_book(book, name);
  fake_store::set_entries(book, documents);
  return book;
}

void settle_bench_store() { fake_store::clear_log(); }

void close_bench_store(const std::string &) { fake_store::reset(); }
