/*
 * Replaces the program's allocation calls with ones that forward to the next definitions in the
 * library search order and keep a running total and peak of the usable block sizes. The calls go
 * through look_up, which finds the real functions on first use. Requests made during that search
 * are served from a fixed buffer, or fail if they ask for alignment. Blocks from that buffer are
 * recognised by address later, so they are neither counted nor passed to the real free or realloc.
 */
#include "bench/allocation_count.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>

namespace {

using malloc_call = void *(*)(size_t);
using calloc_call = void *(*)(size_t, size_t);
using realloc_call = void *(*)(void *, size_t);
using free_call = void (*)(void *);
using memalign_call = void *(*)(size_t, size_t);
using posix_memalign_call = int (*)(void **, size_t, size_t);

malloc_call next_malloc;
calloc_call next_calloc;
realloc_call next_realloc;
free_call next_free;
memalign_call next_memalign;
memalign_call next_aligned_alloc;
posix_memalign_call next_posix_memalign;

long long held;
long long peak;

// While the C library's calls are looked up, the lookup itself may
// allocate: it gets memory from here, which is never given back.
alignas(16) char early_memory[8192];
size_t early_used;
bool looking_up;

void *early_block(size_t size) {
  // Rounding up to a multiple of 16 keeps the next block as aligned as the buffer itself: a
  // request for 20 bytes uses 32.
  size = (size + 15) & ~static_cast<size_t>(15);
  if (early_used + size > sizeof early_memory) return nullptr;
  void *block = early_memory + early_used;
  early_used += size;
  return block;
}

bool is_early(const void *block) {
  const char *bytes = static_cast<const char *>(block);
  return bytes >= early_memory && bytes < early_memory + sizeof early_memory;
}

template <typename call>
call next_call(const char *name) {
  // RTLD_NEXT skips the definitions in this program; finding those instead would make each call
  // forward to itself.
  return reinterpret_cast<call>(dlsym(RTLD_NEXT, name));
}

// False while the lookup runs (the caller then takes early memory).
bool look_up() {
  // next_free is assigned last, so once it is set all the other pointers are set too.
  if (next_free) return true;
  if (looking_up) return false;
  looking_up = true;
  next_malloc = next_call<malloc_call>("malloc");
  next_calloc = next_call<calloc_call>("calloc");
  next_realloc = next_call<realloc_call>("realloc");
  next_memalign = next_call<memalign_call>("memalign");
  next_aligned_alloc = next_call<memalign_call>("aligned_alloc");
  next_posix_memalign = next_call<posix_memalign_call>("posix_memalign");
  next_free = next_call<free_call>("free");
  looking_up = false;
  return true;
}

long long usable(void *block) {
  return block && !is_early(block) ? static_cast<long long>(malloc_usable_size(block)) : 0;
}

void count(long long change) {
  held += change;
  if (held > peak) peak = held;
}

void *counted(void *block) {
  count(usable(block));
  return block;
}

}  // namespace

extern "C" {

void *malloc(size_t size) {
  if (!look_up()) return early_block(size);
  return counted(next_malloc(size));
}

void *calloc(size_t items, size_t size) {
  if (!look_up()) {
    // The product is formed here, so its overflow must be caught here; testing size first avoids a
    // division by zero.
    if (size && items > static_cast<size_t>(-1) / size) return nullptr;
    void *block = early_block(items * size);
    if (block) std::memset(block, 0, items * size);
    return block;
  }
  return counted(next_calloc(items, size));
}

void *realloc(void *block, size_t size) {
  if (!look_up() || is_early(block)) {
    void *moved = malloc(size);
    if (moved && block) {
      // The old size of an early block is not recorded, so the copy is bounded by the end of the
      // buffer: from offset 8000, at most 192 bytes.
      const auto left = static_cast<size_t>(early_memory + sizeof early_memory -
                                            static_cast<char *>(block));
      std::memcpy(moved, block, size < left ? size : left);
    }
    return moved;
  }
  // The old size must be read before the call, which may release the block.
  const long long before = usable(block);
  void *moved = next_realloc(block, size);
  // A failed resize leaves the old block held, so nothing changes; a null result for size 0 counts
  // as a release.
  if (moved || size == 0) count(usable(moved) - before);
  return moved;
}

void free(void *block) {
  if (!block || is_early(block) || !look_up()) return;
  count(-usable(block));
  next_free(block);
}

void *memalign(size_t alignment, size_t size) {
  if (!look_up()) return nullptr;
  return counted(next_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) {
  if (!look_up()) return nullptr;
  return counted(next_aligned_alloc(alignment, size));
}

int posix_memalign(void **block, size_t alignment, size_t size) {
  if (!look_up()) return 12;  // ENOMEM
  const int result = next_posix_memalign(block, alignment, size);
  if (result == 0) count(usable(*block));
  return result;
}

}  // extern "C"

void *counting_lua_alloc(void *, void *block, size_t, size_t new_size) {
  if (new_size == 0) {
    free(block);
    return nullptr;
  }
  return realloc(block, new_size);
}

long long allocated_bytes() { return held; }
long long allocation_peak() { return peak; }
void reset_allocation_peak() { peak = held; }
