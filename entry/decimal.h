// Decimal texts of ids and attribute values.
//
// Parsing reads them as the system library's strtol / strtoul with base 10
// do on a 32-bit system: leading white space and a sign are accepted,
// reading stops at the first non-digit, no digits give 0.
#ifndef PBL_ENTRY_DECIMAL_H
#define PBL_ENTRY_DECIMAL_H

#include <cstddef>
#include <cstdint>

// Overflow gives INT32_MAX or INT32_MIN.
int32_t parse_signed_decimal(const char *text);
// Overflow gives 4294967295; a negative text gives the negation of its value
// taken modulo 2^32 ("-1" gives 4294967295).
uint32_t parse_unsigned_decimal(const char *text);

// Sign, 10 digits and the NUL.
inline constexpr size_t decimal_text_size = 12;
using decimal_text = char[decimal_text_size];

// "%d" and "%u" of the value.
void format_signed_decimal(int32_t value, decimal_text &text);
void format_unsigned_decimal(uint32_t value, decimal_text &text);

#endif
