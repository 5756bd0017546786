#include "book/sort_index.h"

#include <cctype>
#include <iterator>
#include <memory_resource>
#include <new>
#include <set>
#include <strings.h>

#include "book/sort_modes.h"

namespace {

// An entry of the index: a keyed node with its key.  The key is kept beside
// the node, so that a search compares keys in the index's own memory and
// does not visit the nodes and trees spread over the heap: by time the time
// itself; by name the name's first eight bytes, lowered as strcasecmp lowers
// them, in an integer that orders as strcasecmp orders those bytes (the
// name itself is read only when two such prefixes are equal and full).
struct record {
  uint64_t prefix = 0;
  const char *name = nullptr;
  int32_t time = 0;
  sortlist_node *node = nullptr;
};

constexpr int prefix_bytes = 8;

uint64_t name_prefix(const char *name) {
  uint64_t prefix = 0;
  int length = 0;
  for (; length < prefix_bytes && name[length]; ++length)
    prefix = prefix << 8 |
             static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[length])));
  // The bytes after the end are zero: a name that ends first sorts first.
  return length == 0 ? 0 : prefix << (8 * (prefix_bytes - length));
}

record record_of(const char *name, int32_t time, sortlist_node *node) {
  return record{name ? name_prefix(name) : 0, name, time, node};
}

record record_of(sortlist_node *node) { return record_of(node->name_key, node->time_key, node); }

// Strict sort order of the mode: by name ascending without regard to case,
// by time descending.
struct sort_order {
  int32_t mode = sort_by_name;

  bool operator()(const record &a, const record &b) const {
    if (mode != sort_by_name) return a.time > b.time;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // Equal prefixes with a zero last byte: both names end inside them.
    if ((a.prefix & 0xff) == 0) return false;
    return strcasecmp(a.name, b.name) < 0;
  }
};

using record_set = std::pmr::set<record, sort_order>;

struct index_state {
  // The records' memory comes in blocks of its own, given back when the
  // list is cleared.
  std::pmr::unsynchronized_pool_resource memory;
  record_set records{sort_order{}, &memory};
  bool valid = false;
  sortlist_node *head = nullptr;
  sortlist_node *tail = nullptr;
};

index_state &index() {
  static index_state state;
  return state;
}

bool has_key(const sortlist_node *node, int32_t mode) {
  return mode != sort_by_name || node->name_key;
}

void give_up() {
  index().records.clear();
  index().valid = false;
}

// Reads the records off the list from the head.
void rebuild(int32_t mode) {
  index_state &state = index();
  state.records = record_set(sort_order{mode}, &state.memory);
  try {
    for (sortlist_node *node = sortlist; node; node = node->next) {
      if (!has_key(node, mode)) continue;
      const record entry = record_of(node);
      if (state.records.empty() || state.records.key_comp()(*state.records.rbegin(), entry))
        state.records.insert(state.records.end(), entry);
    }
    state.valid = true;
  } catch (const std::bad_alloc &) {
    give_up();
  }
}

bool current(int32_t mode) {
  const index_state &state = index();
  return state.valid && state.records.key_comp().mode == mode && state.head == sortlist &&
         state.tail == sortlist_end;
}

}  // namespace

void sort_index_check(int32_t sort_mode) {
  if (!current(sort_mode)) give_up();
}

bool sort_index_ready(int32_t sort_mode) {
  if (sort_mode != sort_by_name && sort_mode != sort_by_modified) return false;
  if (!index().valid) rebuild(sort_mode);
  return index().valid;
}

sortlist_node *sort_index_first_after(const sort_keys &keys) {
  const record_set &records = index().records;
  const auto found = records.upper_bound(record_of(keys.name, keys.time, nullptr));
  return found == records.end() ? nullptr : found->node;
}

void sort_index_appended(sortlist_node *node) {
  index_state &state = index();
  if (!state.valid) return;
  record_set &records = state.records;
  if (!has_key(node, records.key_comp().mode)) return;
  const record entry = record_of(node);
  // A record only when it sorts after every keyed node in front of it.
  if (!records.empty() && !records.key_comp()(*records.rbegin(), entry)) return;
  try {
    records.insert(records.end(), entry);
  } catch (const std::bad_alloc &) {
    give_up();
  }
}

void sort_index_inserted(sortlist_node *node) {
  index_state &state = index();
  if (!state.valid) return;
  // Every keyed node in front of it sorts before it or equal to it (the
  // place is the first that sorts after it): it is a record unless one of
  // them is equal, and the set refuses an equal key.
  try {
    state.records.insert(record_of(node));
  } catch (const std::bad_alloc &) {
    give_up();
  }
}

void sort_index_dropping_tail(sortlist_node *tail) {
  record_set &records = index().records;
  // The tail can only be the last record.
  if (!records.empty() && records.rbegin()->node == tail) records.erase(std::prev(records.end()));
}

void sort_index_forget() { give_up(); }

void sort_index_released() {
  give_up();
  index().memory.release();
}

void sort_index_seen() {
  index().head = sortlist;
  index().tail = sortlist_end;
}
