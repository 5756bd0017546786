/* Linked into every C++ program and library built for musl: the
 * toolchain's C++ library and unwinder were built against glibc and use
 * three of its interfaces that musl 1.2 lacks.  Both are hidden, so that every
 * object that links them keeps its own copy. */
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <string.h>
#include <sys/random.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* glibc's flag for a process that has only one thread.  Zero is always
 * right: the C++ library then takes its atomic paths. */
HIDDEN char __libc_single_threaded = 0;

/* std::random_device's source: the kernel's random numbers. */
HIDDEN unsigned arc4random(void) {
  unsigned value;
  while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) {
  }
  return value;
}

/* The unwinder asks which loaded object holds a code address and where its
 * exception-handling frame table is, and has no other way to find it:
 * answered from musl's dl_iterate_phdr.  The layout is glibc's on 32-bit
 * MIPS (no data base, no entry count). */
struct dl_find_object {
  unsigned long long dlfo_flags;
  void *dlfo_map_start;
  void *dlfo_map_end;
  struct link_map *dlfo_link_map;
  void *dlfo_eh_frame;
  unsigned long long reserved[7];
};

struct search {
  ElfW(Addr) address;
  struct dl_find_object *result;
  int found;
};

static int find_in_object(struct dl_phdr_info *info, size_t size, void *data) {
  struct search *search = data;
  ElfW(Addr) start = (ElfW(Addr))-1, end = 0, eh_frame = 0;
  int holds = 0;
  (void)size;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    ElfW(Addr) first = info->dlpi_addr + segment->p_vaddr;
    if (segment->p_type == PT_LOAD) {
      if (first < start) start = first;
      if (first + segment->p_memsz > end) end = first + segment->p_memsz;
      if (search->address >= first && search->address < first + segment->p_memsz) holds = 1;
    } else if (segment->p_type == PT_GNU_EH_FRAME) {
      eh_frame = first;
    }
  }
  if (!holds) return 0;
  memset(search->result, 0, sizeof *search->result);
  search->result->dlfo_map_start = (void *)start;
  search->result->dlfo_map_end = (void *)end;
  search->result->dlfo_eh_frame = (void *)eh_frame;
  search->found = 1;
  return 1;
}

HIDDEN int _dl_find_object(void *address, struct dl_find_object *result) {
  struct search search = {(ElfW(Addr))address, result, 0};
  dl_iterate_phdr(find_in_object, &search);
  return search.found ? 0 : -1;
}
