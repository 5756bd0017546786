/*
 * Maps the store's result codes to fixed texts and, when asked to by the environment, prints a
 * failing call to stderr; the two functions are independent, so whoever reports a failure supplies
 * its text.
 */
#include "diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store_db.h"

namespace pbstore {

const char *describe(int32_t code) {
  switch (code) {
    // The texts of the result table the tools and pages share
    // (core/pbcore/results.lua); a test holds them equal.
    case ok: return "success";
    case not_found: return "no such book, entry or unique id";
    case bad_argument: return "a value out of range or malformed";
    case bad_document: return "a stored entry document that does not parse";
    case lock_busy: return "the store lock was not had within the wait";
    case not_locked: return "unlock by a thread that does not hold the store lock";
    case full: return "nothing free: no book id, quickdial code or unique id left";
    case refused: return "books 0 and 255 cannot be deleted";
    case storage_error: return "a database failure";
    default: return "unknown result";
  }
}

void report_failure(const char *call, int32_t code, const char *text) {
  const char *debug = std::getenv("PHONEBOOK_DEBUG");
  // Read again at each call, so a changed environment counts from the next failure. The value must
  // be exactly 1: "10" or "true" stays silent.
  if (!debug || std::strcmp(debug, "1") != 0) return;
  std::fprintf(stderr, "libphonebook: %s: %s (result %d)\n", call, text, code);
}

}  // namespace pbstore
