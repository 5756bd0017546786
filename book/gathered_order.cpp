#include "book/gathered_order.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int prefix_bytes = 8;

// The name's first eight bytes, lowered as strcasecmp lowers them, in an
// integer that orders as strcasecmp orders those bytes: most comparisons of
// a sort then stay in the keys' own memory.
uint64_t name_prefix(const char *name) {
  uint64_t prefix = 0;
  int length = 0;
  for (; length < prefix_bytes && name[length]; ++length)
    prefix = prefix << 8 |
             static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[length])));
  // The bytes after the end are zero: a name that ends first sorts first.
  return length == 0 ? 0 : prefix << (8 * (prefix_bytes - length));
}

// Strict sort order of the mode: by name ascending without regard to case,
// by time descending.
bool sorts_before(const gathered_key &a, const gathered_key &b, int32_t mode) {
  if (mode != sort_by_name) return a.time > b.time;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  // Equal prefixes with a zero last byte: both names end inside them.
  if ((a.prefix & 0xff) == 0) return false;
  return strcasecmp(a.name, b.name) < 0;
}

// A stable merge sort of keys[0, n); halves already in order are not
// merged, so keys that arrive in order cost one comparison a merge.
void sort_keys_stably(gathered_key *keys, gathered_key *scratch, int32_t n, int32_t mode) {
  if (n < 2) return;
  const int32_t half = n / 2;
  sort_keys_stably(keys, scratch, half, mode);
  sort_keys_stably(keys + half, scratch, n - half, mode);
  if (!sorts_before(keys[half], keys[half - 1], mode)) return;
  std::memcpy(scratch, keys, static_cast<size_t>(half) * sizeof *keys);
  int32_t left = 0, right = half, out = 0;
  while (left < half && right < n)
    keys[out++] = sorts_before(keys[right], scratch[left], mode) ? keys[right++] : scratch[left++];
  while (left < half) keys[out++] = scratch[left++];
}

sort_keys keys_of(const gathered_key &key) { return {key.name, key.time}; }

// The sorted list's placement replayed over the keys, linked by index (in
// the scratch room): every entry is kept, so only the tail test and the
// walk from the head decide.  Then the keys are laid out in list order.
void replay_sorted_list(gathered_entries &entries, int32_t mode) {
  gathered_key *keys = entries.keys;
  auto *next = reinterpret_cast<int32_t *>(entries.scratch);
  int32_t head = -1, tail = -1;
  for (int32_t i = 0; i < entries.count; ++i) {
    next[i] = -1;
    const sort_keys entry = keys_of(keys[i]);
    if (tail < 0 || belongs_behind_tail(entry, keys_of(keys[tail]), mode)) {
      (tail < 0 ? head : next[tail]) = i;
      tail = i;
      continue;
    }
    int32_t before = -1, at = head;
    while (at >= 0 && !walk_stops_at(keys_of(keys[at]), entry, mode)) before = at, at = next[at];
    // The tail sorts after the entry, so the walk stops at a node.
    next[i] = at;
    (before < 0 ? head : next[before]) = i;
  }
  // The list order as slots, in the keys' slot fields: slot p takes the
  // entry that stands p-th.  The links are read before each slot is set.
  int32_t position = 0;
  for (int32_t at = head; at >= 0;) {
    const int32_t following = next[at];
    next[at] = position++;
    at = following;
  }
  for (int32_t i = 0; i < entries.count; ++i) keys[next[i]].slot = i;
}

}  // namespace

bool make_room_for_key(gathered_entries &entries) {
  if (entries.count < entries.capacity) return true;
  const int32_t capacity = entries.capacity ? entries.capacity * 2 : 256;
  const auto bytes = static_cast<size_t>(capacity) * sizeof(gathered_key);
  auto *keys = static_cast<gathered_key *>(std::realloc(entries.keys, bytes));
  if (!keys) return false;
  entries.keys = keys;
  // The sort merges through half the keys; the replay links every key
  // with an index of a quarter of a key's size.
  auto *scratch = static_cast<gathered_key *>(std::realloc(entries.scratch, bytes / 2));
  if (!scratch) return false;
  entries.scratch = scratch;
  entries.capacity = capacity;
  return true;
}

void add_gathered_key(gathered_entries &entries, const sort_keys &keys) {
  gathered_key &key = entries.keys[entries.count];
  key.prefix = keys.name ? name_prefix(keys.name) : 0;
  key.name = keys.name;
  key.time = keys.time;
  key.slot = entries.count++;
  if (!keys.name) entries.nameless = true;
}

void order_gathered(gathered_entries &entries, int32_t sort_mode) {
  if (sort_mode == sort_by_name && entries.nameless)
    replay_sorted_list(entries, sort_mode);
  else if (sort_mode == sort_by_name || sort_mode == sort_by_modified)
    sort_keys_stably(entries.keys, entries.scratch, entries.count, sort_mode);
}

void release_gathered(gathered_entries &entries) {
  std::free(entries.keys);
  std::free(entries.scratch);
  entries = {};
}
