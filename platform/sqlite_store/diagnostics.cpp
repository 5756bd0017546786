#include "diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store_db.h"

namespace pbstore {

const char *describe(int32_t code) {
  switch (code) {
    case ok: return "success";
    case not_found: return "no such book, entry or unique id";
    case bad_argument: return "a null pointer, malformed uid text or a value out of range";
    case bad_document: return "the document does not parse";
    case lock_busy: return "the store lock was not had within the wait";
    case not_locked: return "this thread does not hold the store lock";
    case full: return "no free book id, quickdial index or unique id";
    case refused: return "books 0 and 255 cannot be deleted";
    case storage_error: return "the database cannot be opened, read or written";
    default: return "unknown result";
  }
}

void report_failure(const char *call, int32_t code, const char *text) {
  const char *debug = std::getenv("PHONEBOOK_DEBUG");
  if (!debug || std::strcmp(debug, "1") != 0) return;
  std::fprintf(stderr, "libphonebook: %s: %s (result %d)\n", call, text, code);
}

}  // namespace pbstore
