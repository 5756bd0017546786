#include "book/sortlist.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "api/export.h"
#include "entry/load.h"

extern "C" {
PBL_EXPORT sortlist_node *sortlist = nullptr;
PBL_EXPORT sortlist_node *sortlist_end = nullptr;
}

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

bool belongs_behind_tail(const sort_keys &entry, const sort_keys &tail, int32_t sort_mode) {
  if (sort_mode == sort_by_name)
    return !entry.name || !tail.name || strcasecmp(entry.name, tail.name) >= 0;
  if (sort_mode == sort_by_modified) return tail.time >= entry.time;
  return true;
}

bool walk_stops_at(const sort_keys &node, const sort_keys &entry, int32_t sort_mode) {
  // Nameless nodes are passed over when sorting by name.
  if (sort_mode == sort_by_name) return node.name && strcasecmp(node.name, entry.name) > 0;
  return node.time < entry.time;
}

namespace {

sort_keys keys_of(const sortlist_node *node) { return {node->name_key, node->time_key}; }

// The node in front of which the new entry goes, or null: behind the tail.
// With an order that holds, the first node the walk would stop at is found
// by a binary search (in a list in sort order the walk's test is false up
// to that node and true from it on); at is its place in the order.
sortlist_node *place_for(const sort_keys &keys, int32_t sort_mode, const parked_order *order,
                         int32_t &at) {
  at = order ? order->count : 0;
  if (!sortlist_end || belongs_behind_tail(keys, keys_of(sortlist_end), sort_mode))
    return nullptr;
  if (order) {
    int32_t low = 0, high = order->count;
    while (low < high) {
      const int32_t middle = low + (high - low) / 2;
      if (walk_stops_at(keys_of(order->nodes[middle]), keys, sort_mode))
        high = middle;
      else
        low = middle + 1;
    }
    at = low;
    return low < order->count ? order->nodes[low] : nullptr;
  }
  for (sortlist_node *node = sortlist; node; node = node->next)
    if (walk_stops_at(keys_of(node), keys, sort_mode)) return node;
  return nullptr;
}

// Whether the order can place in sort_mode; gives it up (a walk places
// from then on) when it cannot.
bool order_holds(parked_order &order, int32_t sort_mode) {
  if (sort_mode != sort_by_name && sort_mode != sort_by_modified) order.off = true;
  return !order.off;
}

// Notes node at its place at in the order; gives the order up when memory
// runs out or, by name, a nameless node leaves the list out of sort order.
void note_linked(parked_order &order, sortlist_node *node, int32_t at, int32_t sort_mode) {
  if (order.off) return;
  if (sort_mode == sort_by_name && !node->name_key) {
    order.off = true;
    return;
  }
  if (order.count == order.capacity) {
    const int32_t capacity = order.capacity ? order.capacity * 2 : 64;
    auto *nodes = static_cast<sortlist_node **>(
        std::realloc(order.nodes, static_cast<size_t>(capacity) * sizeof *order.nodes));
    if (!nodes) {
      order.off = true;
      return;
    }
    order.nodes = nodes;
    order.capacity = capacity;
  }
  std::memmove(order.nodes + at + 1, order.nodes + at,
               static_cast<size_t>(order.count - at) * sizeof *order.nodes);
  order.nodes[at] = node;
  ++order.count;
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

// Links node in front of place, or behind the tail when place is null.
void link_node(sortlist_node *node, sortlist_node *place) {
  node->next = place;
  node->prev = place ? place->prev : sortlist_end;
  (node->prev ? node->prev->next : sortlist) = node;
  (place ? place->prev : sortlist_end) = node;
}

// Takes node out of the list and releases it with its tree.
void remove_node(sortlist_node *node) {
  (node->prev ? node->prev->next : sortlist) = node->next;
  (node->next ? node->next->prev : sortlist_end) = node->prev;
  release_node(node);
}

}  // namespace

void release_sortlist_head() { remove_node(sortlist); }

namespace {

void place_in_list(mxml_node_t *tree, int32_t sort_mode, int32_t limit, int32_t *count,
                   int32_t entry_index, int32_t book_id, parked_order *order) {
  if (!tree) return;
  if (!count) {
    mxmlDelete(tree);
    return;
  }
  if (order && !order_holds(*order, sort_mode)) order = nullptr;
  const sort_keys keys = keys_of(tree, sort_mode);
  int32_t at = 0;
  sortlist_node *place = place_for(keys, sort_mode, order, at);
  // Behind the tail of a full list (or with a negative limit) the entry is
  // dropped; in front of a node it makes the full list give up its tail.
  const bool full = limit != 0 && *count >= limit;
  if (!place && full) {
    mxmlDelete(tree);
    return;
  }
  sortlist_node *node = make_node(tree, keys, entry_index, book_id);
  if (!node) {
    mxmlDelete(tree);
    return;
  }
  link_node(node, place);
  if (order) note_linked(*order, node, at, sort_mode);
  if (place && limit >= 1 && *count == limit) {
    // The tail is the order's last node.
    if (order && !order->off) --order->count;
    remove_node(sortlist_end);
  } else {
    ++*count;
  }
}

}  // namespace

void park_sorted(mxml_node_t *tree, int32_t sort_mode, int32_t limit, int32_t *count,
                 int32_t entry_index, int32_t book_id, parked_order &order) {
  place_in_list(tree, sort_mode, limit, count, entry_index, book_id, &order);
}

void release_parked_order(parked_order &order) {
  std::free(order.nodes);
  order = {};
}

extern "C" PBL_EXPORT void addsorted(mxml_node_t *tree, int32_t sort_mode,
                                     int32_t limit, int32_t *count,
                                     int32_t entry_index, int32_t book_id) {
  place_in_list(tree, sort_mode, limit, count, entry_index, book_id, nullptr);
}

extern "C" PBL_EXPORT void clear_sortlist(void) {
  while (sortlist) {
    sortlist_node *head = sortlist;
    sortlist = head->next;
    release_node(head);
  }
  sortlist_end = nullptr;
}
