// The order of a full sorted read (entry limit 0).  Such a read keeps every
// entry, so it converts each one as soon as it is loaded, keeps only its
// key here, and puts the entry tables in order at the end: no tree outlives
// its conversion.  The order is the one the sorted list would give the same
// entries offered in the same order: a stable sort by time, or by name when
// every entry has one; by name with nameless entries among them the list's
// rules are replayed (book/sortlist.h); any other mode keeps the order of
// loading.  Nothing here calls Lua.
#ifndef PBL_BOOK_GATHERED_ORDER_H
#define PBL_BOOK_GATHERED_ORDER_H

#include <cstdint>

#include "book/sortlist.h"

// One gathered entry: its key and its place in the order of loading.
struct gathered_key {
  uint64_t prefix;  // by name: the name's first bytes, lowered, in an integer
  const char *name;
  int32_t time;
  int32_t slot;
};

struct gathered_entries {
  gathered_key *keys;
  // Room for the sort's merges (half the keys) or the replay's links.
  gathered_key *scratch;
  int32_t count;
  int32_t capacity;
  bool nameless;  // an entry without a name was gathered
};

// Makes room for one more key before its entry is converted; false when
// memory ran out (the entry is then left out, as addsorted leaves it out).
bool make_room_for_key(gathered_entries &entries);

// Adds the next entry's key (after make_room_for_key gave true).  name
// must stay valid until the order is taken.
void add_gathered_key(gathered_entries &entries, const sort_keys &keys);

// Puts the keys in the read's order: afterwards keys[p].slot is the place
// in the order of loading of the entry that stands at p.
void order_gathered(gathered_entries &entries, int32_t sort_mode);

void release_gathered(gathered_entries &entries);

#endif
