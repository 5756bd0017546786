// The merge of the table's "emails" and "numbers" lists into the document's
// services and telephony elements, matched by sub-element id, followed by
// the removal of the elements the list no longer names.
#include <cstring>

#include "entry/decimal.h"
#include "entry/entry_table.h"
#include "entry/load.h"
#include "lua/arguments.h"
#include "lua/table_fields.h"
#include "selection/books.h"
#include "write/sub_id_index.h"
#include "write/sub_ids.h"
#include "write/write_state.h"

namespace {

// What differs between the two lists.
struct list_kind {
  const char *field;      // the entry table's list
  const char *container;  // the element that holds the sub-elements
  const char *element;    // the sub-element
  // Applies one record (on top of the stack) to its element; leaves the
  // stack as it was.
  void (*apply)(lua_State *L, mxml_node_t *element, int32_t book);
};

void set_element_text(mxml_node_t *element, const char *text) {
  if (mxml_node_t *child = mxmlGetFirstChild(element))
    mxmlSetOpaque(child, text);
  else
    mxmlNewOpaque(element, text);
}

// Non-empty string: set the attribute; anything else: remove it.
void set_or_remove_attribute(lua_State *L, mxml_node_t *element,
                             const char *field, const char *attribute) {
  const char *text = push_string_field(L, -1, field);  // record, value
  if (text && *text)
    mxmlElementSetAttr(element, attribute, text);
  else
    mxmlElementDeleteAttr(element, attribute);
  lua_pop(L, 1);  // record
}

// Number: the attribute becomes its full signed decimal text; anything
// else removes it.
void set_or_remove_integer_attribute(lua_State *L, mxml_node_t *element,
                                     const char *field, const char *attribute) {
  lua_getfield(L, -1, field);  // record, value
  if (lua_type(L, -1) == LUA_TNUMBER) {
    decimal_text text;
    format_signed_decimal(number_to_int32(lua_tonumber(L, -1)), text);
    mxmlElementSetAttr(element, attribute, text);
  } else {
    mxmlElementDeleteAttr(element, attribute);
  }
  lua_pop(L, 1);  // record
}

void apply_email_record(lua_State *L, mxml_node_t *element, int32_t) {
  // record, email
  if (const char *email = push_string_field(L, -1, "email")) set_element_text(element, email);
  lua_pop(L, 1);  // record
  set_or_remove_attribute(L, element, "type", "classifier");
}

// Whether the number on top of the stack is what reading gives for the
// element's text in book 255 (the text cut to fit, perhaps).
bool reads_as_internal_number(lua_State *L, mxml_node_t *element) {
  const char *stored = mxmlGetOpaque(element);
  if (!stored) return false;
  char read[internal_number_text_size];
  format_internal_number(stored, read);
  size_t length = 0;
  const char *number = lua_tolstring(L, -1, &length);
  return length == std::strlen(read) && std::memcmp(number, read, length) == 0;
}

void apply_number_record(lua_State *L, mxml_node_t *element, int32_t book) {
  if (const char *number = push_string_field(L, -1, "number")) {  // record, number
    if (book != internal_numbers_book) {
      set_element_text(element, number);
    } else if (!reads_as_internal_number(L, element)) {
      // Book 255 reads its numbers with "**" in front, cut to fit; an
      // unchanged number keeps the whole stored text, a new one is stored
      // without the prefix.
      if (std::strncmp(number, "**", 2) == 0) number += 2;
      set_element_text(element, number);
    }
  }
  lua_pop(L, 1);  // record
  // "type": absent or not a string keeps it, empty removes it.
  if (const char *type = push_string_field(L, -1, "type")) {  // record, type
    if (*type)
      mxmlElementSetAttr(element, "type", type);
    else
      mxmlElementDeleteAttr(element, "type");
  }
  lua_pop(L, 1);  // record
  set_or_remove_integer_attribute(L, element, "code", "quickdial");
  set_or_remove_attribute(L, element, "vanity", "vanity");
  set_or_remove_integer_attribute(L, element, "prio", "prio");
}

const list_kind email_list = {"emails", "services", "email", apply_email_record};
const list_kind number_list = {"numbers", "telephony", "number", apply_number_record};

// The lookups of one merge: the container's elements by id and the ids the
// list names, each built once; null when memory ran out, and the merge then
// searches as the exported functions do.
struct merge_lookups {
  const element_index *elements;
  id_set *named_ids;
  bool named_ids_built;
};

// The element the record on top of the stack stands for: the one with its
// id, else a new one (without an "id") as the container's last child.
mxml_node_t *element_for_record(lua_State *L, mxml_node_t *container,
                                const list_kind &kind, const merge_lookups &lookups) {
  int32_t id = 0;
  if (get_table_id(L, &id) == 1) {
    const auto wanted = static_cast<uint32_t>(id);
    mxml_node_t *found = lookups.elements ? find_indexed_element(lookups.elements, wanted)
                                          : find_sub_node_with_id(container, wanted);
    if (found) return found;
  }
  return mxmlNewElement(container, kind.element);
}

// Applies every table item of the list on top of the stack.
void apply_records(lua_State *L, mxml_node_t *container, const list_kind &kind,
                   int32_t book, const merge_lookups &lookups) {
  lua_pushnil(L);  // list, key
  while (lua_next(L, -2) != 0) {  // list, key, item
    if (lua_istable(L, -1)) {
      if (mxml_node_t *element = element_for_record(L, container, kind, lookups))
        kind.apply(L, element, book);
    }
    lua_pop(L, 1);  // list, key
  }
}

// Whether an item of the list on top of the stack is a table whose numeric
// "id" is id, by walking the list.
bool list_names_id(lua_State *L, int32_t id) {
  bool named = false;
  lua_pushnil(L);  // list, key
  while (!named && lua_next(L, -2) != 0) {  // list, key, item
    int32_t item_id = 0;
    if (lua_istable(L, -1) && get_table_id(L, &item_id) == 1 && item_id == id) named = true;
    lua_pop(L, 1);
  }
  if (named) lua_pop(L, 1);  // the key left by the early stop
  return named;
}

// Collects the numeric ids of the list on top of the stack into the set;
// false when memory ran out.
bool collect_named_ids(lua_State *L, id_set *set) {
  clear_id_set(set);
  bool complete = true;
  lua_pushnil(L);  // list, key
  while (lua_next(L, -2) != 0) {  // list, key, item
    int32_t item_id = 0;
    if (complete && lua_istable(L, -1) && get_table_id(L, &item_id) == 1)
      complete = add_to_id_set(set, item_id);
    lua_pop(L, 1);
  }
  seal_id_set(set);
  return complete;
}

// Whether the list on top of the stack names id; the set of its ids is
// built at the first question.
bool names_id(lua_State *L, int32_t id, merge_lookups &lookups) {
  if (lookups.named_ids && !lookups.named_ids_built) {
    lookups.named_ids_built = true;
    if (!collect_named_ids(L, lookups.named_ids)) lookups.named_ids = nullptr;
  }
  return lookups.named_ids ? id_set_has(lookups.named_ids, id) : list_names_id(L, id);
}

// An element with an id below the container's next free id that the list
// (on top of the stack; nil when the field is no table) does not name.
bool is_dropped(lua_State *L, mxml_node_t *element, int32_t next_free_id,
                merge_lookups &lookups) {
  const char *id_text = mxmlElementGetAttr(element, "id");
  if (!id_text) return false;
  const int32_t id = parse_signed_decimal(id_text);
  if (id < 0 || id == INT32_MAX || id >= next_free_id) return false;
  return !lua_istable(L, -1) || !names_id(L, id, lookups);
}

// Removes the dropped elements among the first sub-element and the ones that
// follow it under the container.
void remove_dropped(lua_State *L, mxml_node_t *container, const list_kind &kind,
                    int32_t next_free_id, merge_lookups &lookups) {
  mxml_node_t *element =
      mxmlFindElement(container, container, kind.element, nullptr, nullptr, MXML_DESCEND);
  while (element) {
    mxml_node_t *next =
        mxmlFindElement(element, container, kind.element, nullptr, nullptr, MXML_NO_DESCEND);
    if (is_dropped(L, element, next_free_id, lookups)) mxmlDelete(element);
    element = next;
  }
}

void merge_list(lua_State *L, write_state *state, const list_kind &kind) {
  mxml_node_t *container = find_element(state->tree, kind.container);
  // Records of a list without its container have nowhere to go: they are
  // left out, and nothing is removed.
  if (!container) return;
  const int32_t next_free_id = get_next_free_sub_id(container, 0);
  merge_lookups lookups{
      build_element_index(&state->elements, container) ? &state->elements : nullptr,
      &state->named_ids, false};
  lua_getfield(L, entry_table_index, kind.field);  // list
  if (lua_istable(L, -1)) apply_records(L, container, kind, state->book, lookups);
  remove_dropped(L, container, kind, next_free_id, lookups);
  lua_pop(L, 1);
}

}  // namespace

void merge_lists(lua_State *L, write_state *state) {
  merge_list(L, state, email_list);
  merge_list(L, state, number_list);
}
