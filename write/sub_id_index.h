// The lookups of one list merge, built once per merge so that the merge
// grows with the number of elements and records, not with their product.
//
// element_index finds a container's sub-elements by id as
// find_sub_node_with_id does (the first element below the container, in
// document order, whose "id" attribute is the id's "%u" text), by binary
// search.  id_set answers whether a script's list names an id.  Both keep
// their memory in plain malloc'd arrays that the write's state owns, so
// that a Lua error raised between their uses leaks nothing: write_entry
// releases them with the rest of the state.  Nothing here calls Lua.  When
// memory runs out, a build fails and the merge falls back to the searches
// it replaces.
#ifndef PBL_WRITE_SUB_ID_INDEX_H
#define PBL_WRITE_SUB_ID_INDEX_H

#include <cstddef>
#include <cstdint>

#include <mxml.h>

struct indexed_element {
  uint32_t id;
  size_t order;  // position in document order, to keep the first
  mxml_node_t *element;
};

struct element_index {
  indexed_element *entries;
  size_t count;
  size_t capacity;
};

struct id_set {
  int32_t *ids;
  size_t count;
  size_t capacity;
};

// Empties the index and fills it from the container; false when memory ran
// out (the index is then empty).
bool build_element_index(element_index *index, mxml_node_t *container);
mxml_node_t *find_indexed_element(const element_index *index, uint32_t id);
void release_element_index(element_index *index);

// Empties the set; adds one id; sorts it for lookups (after the last add).
void clear_id_set(id_set *set);
bool add_to_id_set(id_set *set, int32_t id);
void seal_id_set(id_set *set);
bool id_set_has(const id_set *set, int32_t id);
void release_id_set(id_set *set);

#endif
