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

#include "api/libphonebooklua.h"
#include "book/sort_modes.h"

// Unlinks the head node and releases it with its tree; the list must not be
// empty.  Used by the readers' drain after the head has been converted.
void release_sortlist_head();

#endif
