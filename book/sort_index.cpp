#include "book/sort_index.h"

#include <iterator>
#include <new>
#include <set>
#include <strings.h>

#include "book/sort_modes.h"

namespace {

// Keys as the list compares them; nodes and probes alike.
const char *name_of(const sortlist_node *node) { return node->name_key; }
const char *name_of(const sort_keys &keys) { return keys.name; }
int32_t time_of(const sortlist_node *node) { return node->time_key; }
int32_t time_of(const sort_keys &keys) { return keys.time; }

// Strict sort order of the mode: by name ascending without regard to case,
// by time descending.
struct sort_order {
  using is_transparent = void;
  int32_t mode = sort_by_name;

  template <typename A, typename B>
  bool operator()(const A &a, const B &b) const {
    if (mode == sort_by_name) return strcasecmp(name_of(a), name_of(b)) < 0;
    return time_of(a) > time_of(b);
  }
};

using record_set = std::set<sortlist_node *, sort_order>;

struct index_state {
  record_set records;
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
  state.records = record_set(sort_order{mode});
  try {
    for (sortlist_node *node = sortlist; node; node = node->next) {
      if (!has_key(node, mode)) continue;
      if (state.records.empty() || state.records.key_comp()(*state.records.rbegin(), node))
        state.records.insert(state.records.end(), node);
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
  const auto found = records.upper_bound(keys);
  return found == records.end() ? nullptr : *found;
}

void sort_index_appended(sortlist_node *node) {
  index_state &state = index();
  if (!state.valid) return;
  record_set &records = state.records;
  if (!has_key(node, records.key_comp().mode)) return;
  // A record only when it sorts after every keyed node in front of it.
  if (!records.empty() && !records.key_comp()(*records.rbegin(), node)) return;
  try {
    records.insert(records.end(), node);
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
    state.records.insert(node);
  } catch (const std::bad_alloc &) {
    give_up();
  }
}

void sort_index_dropping_tail(sortlist_node *tail) {
  record_set &records = index().records;
  // The tail can only be the last record.
  if (!records.empty() && *records.rbegin() == tail) records.erase(std::prev(records.end()));
}

void sort_index_forget() { give_up(); }

void sort_index_seen() {
  index().head = sortlist;
  index().tail = sortlist_end;
}
