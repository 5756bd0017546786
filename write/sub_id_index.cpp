/*
 * Answers id lookups during a list merge by sorting once and then searching by halves. An index
 * must be rebuilt for each container, and its node pointers hold only until elements are deleted,
 * so the merge finishes its index lookups before it removes anything. A set must be sealed between
 * the last add and the first question.
 */
#include "write/sub_id_index.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The id whose "%u" text the attribute is: digits only, no leading zero
// unless the text is "0", at most 4294967295.  False for anything else,
// which no id's text equals.
bool canonical_id(const char *text, uint32_t *id) {
  if (!text || *text < '0' || *text > '9' || (text[0] == '0' && text[1] != '\0')) return false;
  uint64_t value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // Checked after each digit, so value stays far below the 64-bit limit: "4294967296" is refused
    // at its last digit.
    if (value > UINT32_MAX) return false;
  }
  *id = static_cast<uint32_t>(value);
  return true;
}

template <typename T>
bool grow(T **items, size_t count, size_t *capacity) {
  if (count < *capacity) return true;
  // Capacity runs 16, 32, 64; when realloc fails the old block stays in *items, still to be freed
  // by the release function.
  const size_t wanted = *capacity ? *capacity * 2 : 16;
  void *grown = std::realloc(*items, wanted * sizeof(T));
  if (!grown) return false;
  *items = static_cast<T *>(grown);
  *capacity = wanted;
  return true;
}

// Ties on id fall back to document order, since std::sort may reorder equals: with id 5 at orders
// 1 and 4, lower_bound lands on 1.
bool before(const indexed_element &a, const indexed_element &b) {
  return a.id != b.id ? a.id < b.id : a.order < b.order;
}

}  // namespace

bool build_element_index(element_index *index, mxml_node_t *container) {
  index->count = 0;
  size_t order = 0;
  for (mxml_node_t *node = mxmlWalkNext(container, container, MXML_DESCEND); node;
       node = mxmlWalkNext(node, container, MXML_DESCEND)) {
    uint32_t id = 0;
    if (mxmlGetType(node) != MXML_ELEMENT || !canonical_id(mxmlElementGetAttr(node, "id"), &id))
      continue;
    if (!grow(&index->entries, index->count, &index->capacity)) {
      index->count = 0;
      return false;
    }
    index->entries[index->count++] = {id, order++, node};
  }
  std::sort(index->entries, index->entries + index->count, before);
  return true;
}

mxml_node_t *find_indexed_element(const element_index *index, uint32_t id) {
  const indexed_element *begin = index->entries;
  const indexed_element *end = begin + index->count;
  const indexed_element *found = std::lower_bound(
      begin, end, id,
      [](const indexed_element &entry, uint32_t wanted) { return entry.id < wanted; });
  return found != end && found->id == id ? found->element : nullptr;
}

void release_element_index(element_index *index) {
  std::free(index->entries);
  *index = {};
}

// Capacity stays, so the next list reuses the block.
void clear_id_set(id_set *set) { set->count = 0; }

bool add_to_id_set(id_set *set, int32_t id) {
  if (!grow(&set->ids, set->count, &set->capacity)) return false;
  set->ids[set->count++] = id;
  return true;
}

void seal_id_set(id_set *set) { std::sort(set->ids, set->ids + set->count); }

bool id_set_has(const id_set *set, int32_t id) {
  return std::binary_search(set->ids, set->ids + set->count, id);
}

void release_id_set(id_set *set) {
  std::free(set->ids);
  *set = {};
}
