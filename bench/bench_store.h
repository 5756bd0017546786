// The store a benchmark program runs over.  read_book_bench is built twice,
// once over the SQLite store and once over the tests' in-memory fake store;
// each build links one implementation of these functions.
#ifndef BENCH_STORE_H
#define BENCH_STORE_H

#include <cstdint>
#include <string>
#include <vector>

// The store's name as the report shows it.
const char *bench_store_name();

// Sets the store up in folder (a temporary folder of the run); false with a
// message on stderr when that fails.
bool open_bench_store(const std::string &folder);

// Makes a new book holding documents in this order, with the modification
// times the documents carry (a store that stamps its own times has them
// put back).  Returns the book id, or -1 with a message on stderr.
int32_t make_bench_book(const std::string &name, const std::vector<std::string> &documents);

// Called between timed calls, outside the timed part.
void settle_bench_store();

// Removes what open_bench_store made.
void close_bench_store(const std::string &folder);

#endif
