/* Complex multiplication for the soft-float sysroot: the helpers that the
 * compiler calls for a complex product (musl's complex functions use them),
 * which the toolchain has only in its hard-float libgcc.  The algorithm is
 * the one of ISO C Annex G: the plain product, and where both parts came
 * out NaN, the infinities recovered from the operands. */

#define COMPLEX_MULTIPLY(name, real, complex_type, one, zero, copysign, inf)                       \
  complex_type name(real a, real b, real c, real d) {                                \
    real ac = a * c, bd = b * d, ad = a * d, bc = b * c;                             \
    real x = ac - bd, y = ad + bc;                                                   \
    if (__builtin_isnan(x) && __builtin_isnan(y)) {                                  \
      int recalculate = 0;                                                           \
      if (__builtin_isinf(a) || __builtin_isinf(b)) {                                \
        a = copysign(__builtin_isinf(a) ? one : zero, a);                  \
        b = copysign(__builtin_isinf(b) ? one : zero, b);                  \
        if (__builtin_isnan(c)) c = copysign(zero, c);                     \
        if (__builtin_isnan(d)) d = copysign(zero, d);                     \
        recalculate = 1;                                                             \
      }                                                                              \
      if (__builtin_isinf(c) || __builtin_isinf(d)) {                                \
        c = copysign(__builtin_isinf(c) ? one : zero, c);                  \
        d = copysign(__builtin_isinf(d) ? one : zero, d);                  \
        if (__builtin_isnan(a)) a = copysign(zero, a);                     \
        if (__builtin_isnan(b)) b = copysign(zero, b);                     \
        recalculate = 1;                                                             \
      }                                                                              \
      if (!recalculate && (__builtin_isinf(ac) || __builtin_isinf(bd) ||            \
                           __builtin_isinf(ad) || __builtin_isinf(bc))) {            \
        if (__builtin_isnan(a)) a = copysign(zero, a);                     \
        if (__builtin_isnan(b)) b = copysign(zero, b);                     \
        if (__builtin_isnan(c)) c = copysign(zero, c);                     \
        if (__builtin_isnan(d)) d = copysign(zero, d);                     \
        recalculate = 1;                                                             \
      }                                                                              \
      if (recalculate) {                                                             \
        x = inf() * (a * c - b * d);                                       \
        y = inf() * (a * d + b * c);                                       \
      }                                                                              \
    }                                                                                \
    complex_type result;                                                             \
    __real__ result = x;                                                             \
    __imag__ result = y;                                                             \
    return result;                                                                   \
  }

/* Each takes the first operand as a + bi and the second as c + di, passed as four separate reals
   in that order. The compiler calls these by name with this signature, so the names, the parameter
   order and the complex return type must stay. The macro's definitions below must agree with them
   or the file does not compile. */
_Complex float __mulsc3(float, float, float, float);
/* The wider range changes when a product overflows: with a = c = 1e30, b NaN and d = 1, the float
   version finds ac infinite, sets b to zero and returns infinities, while here ac is 1e60, nothing
   is infinite and both parts stay NaN. */
_Complex double __muldc3(double, double, double, double);
/* The last two arguments are names of functions the macro calls, and the constants match the real
   type. For (inf + inf i)(1 + 0i), bd and ad are inf * 0, so x and y are both NaN; a and b become
   1, and inf * (1 - 0) and inf * (0 + 1) give inf + inf i. When just one part is NaN, as in (inf +
   0i)(1 + 0i), the plain result is returned. An infinity times 0 + 0i stays NaN, since the
   recalculation is again inf * 0. */
COMPLEX_MULTIPLY(__mulsc3, float, _Complex float, 1.0f, 0.0f, __builtin_copysignf, __builtin_inff)
COMPLEX_MULTIPLY(__muldc3, double, _Complex double, 1.0, 0.0, __builtin_copysign, __builtin_inf)
