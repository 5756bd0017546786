#include "entry/safe_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

bool is_safe_to_load(const char *text) {
  // strcspn is the C library's vectorised scan; it stops at the first of
  // the two bytes or at the NUL.
  return text && text[std::strcspn(text, "\xfe\xff")] == '\0';
}

namespace {

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the UTF-8 character at p (1 to 4), or 0 when it is none the
// library loads: a stray or missing continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a control character, U+FEFF.
size_t character_length(const unsigned char *p) {
  const unsigned char c = p[0];
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  size_t length;
  uint32_t code;
  if ((c & 0xe0) == 0xc0) {
    length = 2, code = c & 0x1fu;
  } else if ((c & 0xf0) == 0xe0) {
    length = 3, code = c & 0x0fu;
  } else if ((c & 0xf8) == 0xf0) {
    length = 4, code = c & 0x07u;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (!is_continuation(p[i])) return 0;  // a NUL ends the text here
    code = (code << 6) | (p[i] & 0x3fu);
  }
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
      code == 0xfeff)
    return 0;
  return length;
}

}  // namespace

bool is_kept_whole(const char *text) {
  if (!text) return false;
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p;) {
    const size_t length = character_length(p);
    if (length == 0) return false;
    p += length;
  }
  return true;
}
