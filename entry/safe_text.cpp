#include "entry/safe_text.h"

#include <cstring>

bool is_safe_to_load(const char *text) {
  // strcspn is the C library's vectorised scan; it stops at the first of
  // the two bytes or at the NUL.
  return text && text[std::strcspn(text, "\xfe\xff")] == '\0';
}

bool is_kept_whole(const char *text) {
  return is_safe_to_load(text) && !std::strstr(text, "\xef\xbb\xbf");
}
