// Symbols of the shared library that callers may link against.  Everything
// else is compiled with hidden visibility.
#ifndef PBL_EXPORT_H
#define PBL_EXPORT_H

#define PBL_EXPORT __attribute__((visibility("default")))

#endif
