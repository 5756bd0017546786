// Included first in every C++ compilation for musl (lib/musl-g++.specs).
// The cross toolchain's C++ headers were configured for glibc: they test
// its version and name a few of its definitions, which musl has under other
// names or not at all.  The programs built this way link the toolchain's C++
// library statically and use no locale facets: the character class bits
// below only let the headers compile.
#pragma GCC system_header
#include <features.h>
#include <pthread.h>
#include <time.h>

// What glibc 2.34 has that the headers test for: pthread in the C library,
// no obsolete isinf and isnan declarations.
#define __GLIBC_PREREQ(major, minor) 1

struct __locale_struct;
typedef struct __locale_struct *__locale_t;

enum {
  _ISupper = 1 << 0, _ISlower = 1 << 1, _ISalpha = 1 << 2, _ISdigit = 1 << 3,
  _ISxdigit = 1 << 4, _ISspace = 1 << 5, _ISprint = 1 << 6, _ISgraph = 1 << 7,
  _ISblank = 1 << 8, _IScntrl = 1 << 9, _ISpunct = 1 << 10, _ISalnum = 1 << 11
};

// A deadline on another clock, moved onto CLOCK_REALTIME, which musl's
// timed waits take.
static inline struct timespec __musl_realtime_deadline(clockid_t clock, const struct timespec *deadline) {
  struct timespec now, real;
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &real);
  long long ns = (long long)real.tv_sec * 1000000000LL + real.tv_nsec +
                 ((long long)deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
  if (ns < 0) ns = 0;
  struct timespec result;
  result.tv_sec = (time_t)(ns / 1000000000LL);
  result.tv_nsec = (long)(ns % 1000000000LL);
  return result;
}

static inline int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                                         const struct timespec *deadline) {
  struct timespec real = __musl_realtime_deadline(clock, deadline);
  return pthread_cond_timedwait(cond, mutex, &real);
}

static inline int pthread_mutex_clocklock(pthread_mutex_t *mutex, clockid_t clock,
                                          const struct timespec *deadline) {
  struct timespec real = __musl_realtime_deadline(clock, deadline);
  return pthread_mutex_timedlock(mutex, &real);
}

static inline int pthread_rwlock_clockrdlock(pthread_rwlock_t *lock, clockid_t clock,
                                             const struct timespec *deadline) {
  struct timespec real = __musl_realtime_deadline(clock, deadline);
  return pthread_rwlock_timedrdlock(lock, &real);
}

static inline int pthread_rwlock_clockwrlock(pthread_rwlock_t *lock, clockid_t clock,
                                             const struct timespec *deadline) {
  struct timespec real = __musl_realtime_deadline(clock, deadline);
  return pthread_rwlock_timedwrlock(lock, &real);
}
