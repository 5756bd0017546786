// The store library's diagnostics.  The library is silent by default; with
// PHONEBOOK_DEBUG=1 in the environment every failing call writes one line
// to stderr: "libphonebook: <call>: <what went wrong> (result <n>)".
#ifndef PB_DIAGNOSTICS_H
#define PB_DIAGNOSTICS_H

#include <cstdint>

namespace pbstore {

// A short text for a result code.
const char *describe(int32_t code);
void report_failure(const char *call, int32_t code, const char *text);

}  // namespace pbstore

#endif
