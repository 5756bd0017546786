// The sorted entry list: one process-wide doubly linked list of loaded entry
// documents (sortlist / sortlist_end, declared in api/libphonebooklua.h) that
// stays in sort order while entries arrive and never holds more nodes than
// the caller's limit.  addsorted takes each tree over; clear_sortlist
// releases every node with its tree.  Nothing here calls Lua.
//
// Sort modes (book/sort_modes.h): sort_by_name orders by realName ascending (compared as
// strcasecmp does, nameless entries are appended), sort_by_modified by
// mod_time descending (missing as 0); any other mode keeps arrival order.
// Equal keys keep arrival order.
#ifndef PBL_BOOK_SORTLIST_H
#define PBL_BOOK_SORTLIST_H

#include <cstdint>

#include <mxml.h>

#include "api/libphonebooklua.h"
#include "book/sort_modes.h"

// The key of an entry in a sort mode: a name (null: none) or a time.
struct sort_keys {
  const char *name = nullptr;
  int32_t time = 0;
};

// The keys addsorted reads from a tree in sort_mode: the text of the first
// realName, or the integer of the first mod_time (0 when there is none).
// The name points into the tree.
sort_keys keys_of(mxml_node_t *tree, int32_t sort_mode);

// The list's two placement rules, shared with the ordering of full reads
// (book/gathered_order.h).  Whether an entry goes behind the tail without a
// walk (the tail test):
bool belongs_behind_tail(const sort_keys &entry, const sort_keys &tail, int32_t sort_mode);
// Whether the walk from the head, placing entry, stops in front of a node
// with the keys node (by name entry has a name):
bool walk_stops_at(const sort_keys &node, const sort_keys &entry, int32_t sort_mode);

// The list's nodes in list order, beside the list, for a reader that owns
// the list while it fills it: while the list stands in strict sort order
// (by time always, by name while every node has a name) the place of a new
// entry is found by a binary search instead of the walk, with the same
// answer.  Zeroed: empty; released with release_parked_order.
struct parked_order {
  sortlist_node **nodes;
  int32_t count;
  int32_t capacity;
  bool off;  // the list left sort order, or memory ran out: walk instead
};

// addsorted, placing with order (which must have seen every change of the
// list since it was zeroed).
void park_sorted(mxml_node_t *tree, int32_t sort_mode, int32_t limit, int32_t *count,
                 int32_t entry_index, int32_t book_id, parked_order &order);
void release_parked_order(parked_order &order);

// Unlinks the head node and releases it with its tree; the list must not be
// empty.  Used by the readers' drain after the head has been converted.
void release_sortlist_head();

#endif
