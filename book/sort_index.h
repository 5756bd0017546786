// An ordered index beside the sorted entry list: it finds the node in front
// of which addsorted inserts a new entry without walking the list.
//
// The walk from the head stops at the first node that sorts after the new
// entry (by name: the first named node whose name compares greater; by
// time: the first node whose time is smaller).  Such a node sorts after
// every keyed node in front of it, so it is a record: a node that sorts
// strictly after all keyed nodes before it.  The records stand in the list
// in strict sort order, and the walk's answer is the first record that
// sorts after the new entry.  The index keeps exactly the records, ordered
// by key, and so answers as the walk does for every list state, also where
// the named nodes are out of order (named entries appended behind a
// nameless tail).
//
// The list's own operations keep the index up to date.  Before it answers,
// it checks that the list is the one it last saw (same head, same tail,
// same mode); a list changed in another way (its head unlinked by a
// reader's drain, say) is read again to rebuild the records.  When memory
// for the index runs out, it gives up until the next rebuild and the caller
// walks.  Nothing here calls Lua.
#ifndef PBL_SORT_INDEX_H
#define PBL_SORT_INDEX_H

#include <cstdint>

#include "api/libphonebooklua.h"

// The key of an entry in the list's mode: a name (null: none) or a time.
struct sort_keys {
  const char *name = nullptr;
  int32_t time = 0;
};

// At the start of addsorted, before the list changes: forgets the index
// when the list is not the one it last saw in sort_mode.
void sort_index_check(int32_t sort_mode);

// Whether the index can answer for the list as it stands now in sort_mode
// (by name or by time); rebuilds it from the list when it was forgotten.
bool sort_index_ready(int32_t sort_mode);

// The node the walk from the head stops at for keys (with a name when
// sorting by name), or null when it would reach the end.  Only after
// sort_index_ready gave true.
sortlist_node *sort_index_first_after(const sort_keys &keys);

// After node was linked in by addsorted: behind the tail, or in front of the
// node that sort_index_first_after or the walk gave.
void sort_index_appended(sortlist_node *node);
void sort_index_inserted(sortlist_node *node);
// Before the tail is unlinked to make room.
void sort_index_dropping_tail(sortlist_node *tail);
// After the anchors changed other than through the calls above.
void sort_index_forget();
// After the list was cleared: forgets the index and gives its memory back.
void sort_index_released();
// Remembers the anchors as they stand: the list the index belongs to.
void sort_index_seen();

#endif
