// Shared set-up of the write_entry tests: one entry in a fresh fake store,
// one write_entry call, and the document the store received.
#ifndef WRITE_FIXTURE_H
#define WRITE_FIXTURE_H

#include <cstdint>
#include <string>

#include "tests/harness/lua_harness.h"

// The document as one line: the XML library's serialiser wraps long lines
// at attribute separators, and ends the text with a newline.
std::string flat(const std::string &document);

class write_test : public loaded_module_test {
 protected:
  // Empties the store, stores document as entry 0 of book and returns what
  // pb.write_entry(table, book) returns.  Checks that the lock was taken at
  // most once and released; counts the store's documents that write_entry
  // released with free (see fake_store.h) as expected buffers out.
  std::string write(const std::string &document, const std::string &table,
                    int32_t book = 0);
  // flat() of the one document written, "(nothing written)" or
  // "(N documents written)".
  static std::string written();
};

#endif
