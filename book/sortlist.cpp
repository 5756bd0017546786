#include "book/sortlist.h"

#include <cstdlib>
#include <strings.h>

#include <mxml.h>

#include "api/export.h"
#include "book/sort_index.h"
#include "entry/load.h"

extern "C" {
PBL_EXPORT sortlist_node *sortlist = nullptr;
PBL_EXPORT sortlist_node *sortlist_end = nullptr;
}

namespace {

sort_keys keys_of(mxml_node_t *tree, int32_t sort_mode) {
  sort_keys keys;
  // The value of the element is that of its first child: text for the
  // name, an integer for the time (the loading typed them so).
  if (sort_mode == sort_by_name) {
    if (mxml_node_t *element = find_element(tree, "realName"))
      keys.name = mxmlGetOpaque(element);
  } else if (sort_mode == sort_by_modified) {
    if (mxml_node_t *element = find_element(tree, "mod_time"))
      keys.time = mxmlGetInteger(element);
  }
  return keys;
}

// Whether the new entry goes behind the tail without a walk.
bool belongs_at_tail(const sort_keys &keys, int32_t sort_mode) {
  if (!sortlist_end) return true;
  if (sort_mode == sort_by_name)
    return !keys.name || !sortlist_end->name_key ||
           strcasecmp(keys.name, sortlist_end->name_key) >= 0;
  if (sort_mode == sort_by_modified) return sortlist_end->time_key >= keys.time;
  return true;
}

// The first node that sorts after the new entry, or null, by a walk from
// the head.  Nameless nodes are passed over when sorting by name.
sortlist_node *walk_to_first_node_after(const sort_keys &keys, int32_t sort_mode) {
  for (sortlist_node *node = sortlist; node; node = node->next) {
    if (sort_mode == sort_by_name) {
      if (node->name_key && strcasecmp(node->name_key, keys.name) > 0)
        return node;
    } else if (node->time_key < keys.time) {
      return node;
    }
  }
  return nullptr;
}

// The same node, found by the index where it can answer.
sortlist_node *first_node_after(const sort_keys &keys, int32_t sort_mode) {
  if (sort_index_ready(sort_mode)) return sort_index_first_after(keys);
  return walk_to_first_node_after(keys, sort_mode);
}

sortlist_node *make_node(mxml_node_t *tree, const sort_keys &keys,
                         int32_t entry_index, int32_t book_id) {
  auto *node = static_cast<sortlist_node *>(std::malloc(sizeof(sortlist_node)));
  if (!node) return nullptr;
  node->tree = tree;
  node->time_key = keys.time;
  node->name_key = keys.name;
  node->entry_index = entry_index;
  node->book_id = book_id;
  node->next = nullptr;
  node->prev = nullptr;
  return node;
}

void release_node(sortlist_node *node) {
  if (node->tree) mxmlDelete(node->tree);
  std::free(node);
}

void append(mxml_node_t *tree, const sort_keys &keys, int32_t limit,
            int32_t *count, int32_t entry_index, int32_t book_id) {
  if (limit != 0 && *count >= limit) {
    // Full (or a negative limit): the entry belongs behind the last kept one.
    mxmlDelete(tree);
    return;
  }
  sortlist_node *node = make_node(tree, keys, entry_index, book_id);
  if (!node) {
    mxmlDelete(tree);
    return;
  }
  node->prev = sortlist_end;
  if (sortlist_end)
    sortlist_end->next = node;
  else
    sortlist = node;
  sortlist_end = node;
  sort_index_appended(node);
  ++*count;
}

// Takes node out of the list and releases it with its tree.
void remove_node(sortlist_node *node) {
  (node->prev ? node->prev->next : sortlist) = node->next;
  (node->next ? node->next->prev : sortlist_end) = node->prev;
  release_node(node);
}

void insert_before(sortlist_node *place, mxml_node_t *tree,
                   const sort_keys &keys, int32_t limit, int32_t *count,
                   int32_t entry_index, int32_t book_id) {
  sortlist_node *node = make_node(tree, keys, entry_index, book_id);
  if (!node) {
    mxmlDelete(tree);
    return;
  }
  node->next = place;
  node->prev = place->prev;
  if (place->prev)
    place->prev->next = node;
  else
    sortlist = node;
  place->prev = node;
  sort_index_inserted(node);
  // A full list gives up its last node; the counter stays at the limit.
  if (limit >= 1 && *count == limit) {
    sort_index_dropping_tail(sortlist_end);
    remove_node(sortlist_end);
  } else {
    ++*count;
  }
}

}  // namespace

void release_sortlist_head() {
  remove_node(sortlist);
  sort_index_forget();
}

extern "C" PBL_EXPORT void addsorted(mxml_node_t *tree, int32_t sort_mode,
                                     int32_t limit, int32_t *count,
                                     int32_t entry_index, int32_t book_id) {
  if (!tree) return;
  if (!count) {
    mxmlDelete(tree);
    return;
  }
  sort_index_check(sort_mode);
  const sort_keys keys = keys_of(tree, sort_mode);
  sortlist_node *place = nullptr;
  if (!belongs_at_tail(keys, sort_mode)) place = first_node_after(keys, sort_mode);
  if (place)
    insert_before(place, tree, keys, limit, count, entry_index, book_id);
  else
    append(tree, keys, limit, count, entry_index, book_id);
  sort_index_seen();
}

extern "C" PBL_EXPORT void clear_sortlist(void) {
  while (sortlist) {
    sortlist_node *head = sortlist;
    sortlist = head->next;
    release_node(head);
  }
  sortlist_end = nullptr;
  sort_index_released();
}
