// Decimal attribute texts as the system library's strtol / strtoul with base
// 10 read them on a 32-bit system: leading white space and a sign are
// accepted, reading stops at the first non-digit, no digits give 0.
#ifndef PBL_DECIMAL_H
#define PBL_DECIMAL_H

#include <cstdint>

// Overflow gives INT32_MAX or INT32_MIN.
int32_t parse_signed_decimal(const char *text);
// Overflow gives 4294967295; a negative text gives the negation of its value
// taken modulo 2^32 ("-1" gives 4294967295).
uint32_t parse_unsigned_decimal(const char *text);

#endif
