// Live trees of the XML library, counted where they are made and released.
//
// The benchmark program defines mxmlLoadString, mxmlRemove and mxmlDelete
// itself and exports them, so the module's loads and releases (and the
// program's own) pass through here before they reach the XML library.  A
// tree is a top node that mxmlLoadString returned for a null parent, or the
// node the module took out of its loading holder last before releasing the
// holder; it dies with the mxmlDelete of that node.  Counting is on only between start and stop, so
// that the timed runs pay nothing but a test of a flag.
//
// Given the module's sorted list, each load also counts the nodes parked in
// it: a sorted read holds its parked trees plus the one just loaded, whose
// place (or drop) is only known once its key has been read from the tree.
#ifndef BENCH_TREE_COUNT_H
#define BENCH_TREE_COUNT_H

#include "api/libphonebooklua.h"

struct tree_count {
  long peak;    // the most trees alive at once
  long parked;  // the most nodes in the sorted list at a load (-1: not counted)
  long alive;   // trees still alive at the stop
};

// list: the address of the module's sortlist, or null.
void start_tree_count(sortlist_node *const *list);
tree_count stop_tree_count();

#endif
