// The bytes a program holds, counted where they are allocated.  The program
// defines and exports malloc, calloc, realloc, free and the aligned
// allocations, which pass every call on to the C library's and count the
// usable size of each block: the module, the XML library and a Lua state
// made with counting_lua_alloc all allocate through them.  Works wherever
// the C library lets a program replace its allocator and has
// malloc_usable_size (glibc, musl), so also in a cross build under qemu.
#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

#include <cstddef>

// A lua_Alloc over the counted allocator, for lua_newstate (an interpreter
// with an allocator of its own would otherwise go uncounted).
void *counting_lua_alloc(void *context, void *block, size_t old_size, size_t new_size);

// The bytes held now; the most held since the last reset_allocation_peak.
long long allocated_bytes();
long long allocation_peak();
void reset_allocation_peak();

#endif
