/*
 * Converts between decimal text and 32-bit integers; parsing goes through a 64-bit value, so that
 * one outside the 32-bit range is seen and clamped.
 */
#include "entry/decimal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

int32_t parse_signed_decimal(const char *text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t parse_unsigned_decimal(const char *text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // The sign is taken off here because strtoull would negate in 64 bits, and "-2" would then look
  // like an overflow.
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Without this test strtoull would accept a second sign or a space after the first, as in "+-5";
  // such text gives 0.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
  const unsigned long long magnitude = std::strtoull(text, nullptr, 10);
  // Overflow is decided before the sign counts: "-4294967296" gives 4294967295, while "-2" gives
  // 4294967294.
  if (magnitude > UINT32_MAX) return UINT32_MAX;
  const auto value = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<uint32_t>(0u - value) : value;
}

void format_signed_decimal(int32_t value, decimal_text &text) {
  // The longest text, -2147483648, fills the buffer exactly with its NUL.
  std::snprintf(text, decimal_text_size, "%d", static_cast<int>(value));
}

void format_unsigned_decimal(uint32_t value, decimal_text &text) {
  std::snprintf(text, decimal_text_size, "%u", static_cast<unsigned>(value));
}
