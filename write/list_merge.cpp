// The merge of the table's "emails" and "numbers" lists into the document's
// services and telephony elements, matched by sub-element id, followed by
// the removal of the elements the list no longer names.
#include <cstring>

#include "entry/decimal.h"
#include "entry/load.h"
#include "lua/arguments.h"
#include "lua/table_fields.h"
#include "store/books.h"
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
  const char *text = push_string_field(L, -1, field);
  if (text && *text)
    mxmlElementSetAttr(element, attribute, text);
  else
    mxmlElementDeleteAttr(element, attribute);
  lua_pop(L, 1);
}

// Number: the attribute becomes its full signed decimal text; anything
// else removes it.
void set_or_remove_integer_attribute(lua_State *L, mxml_node_t *element,
                                     const char *field, const char *attribute) {
  lua_getfield(L, -1, field);
  if (lua_type(L, -1) == LUA_TNUMBER) {
    decimal_text text;
    format_signed_decimal(number_to_int32(lua_tonumber(L, -1)), text);
    mxmlElementSetAttr(element, attribute, text);
  } else {
    mxmlElementDeleteAttr(element, attribute);
  }
  lua_pop(L, 1);
}

void apply_email_record(lua_State *L, mxml_node_t *element, int32_t) {
  if (const char *email = push_string_field(L, -1, "email")) set_element_text(element, email);
  lua_pop(L, 1);
  set_or_remove_attribute(L, element, "type", "classifier");
}

void apply_number_record(lua_State *L, mxml_node_t *element, int32_t book) {
  if (const char *number = push_string_field(L, -1, "number")) {
    // Book 255 reads its numbers with "**" in front; it stores them without.
    if (book == internal_numbers_book && std::strncmp(number, "**", 2) == 0) number += 2;
    set_element_text(element, number);
  }
  lua_pop(L, 1);
  // "type": absent or not a string keeps it, empty removes it.
  if (const char *type = push_string_field(L, -1, "type")) {
    if (*type)
      mxmlElementSetAttr(element, "type", type);
    else
      mxmlElementDeleteAttr(element, "type");
  }
  lua_pop(L, 1);
  set_or_remove_integer_attribute(L, element, "code", "quickdial");
  set_or_remove_attribute(L, element, "vanity", "vanity");
  set_or_remove_integer_attribute(L, element, "prio", "prio");
}

const list_kind email_list = {"emails", "services", "email", apply_email_record};
const list_kind number_list = {"numbers", "telephony", "number", apply_number_record};

// The element the record on top of the stack stands for: the one with its
// id, else a new one (without an "id") as the container's last child.
mxml_node_t *element_for_record(lua_State *L, mxml_node_t *container,
                                const list_kind &kind) {
  int32_t id = 0;
  if (get_table_id(L, &id) == 1)
    if (mxml_node_t *found = find_sub_node_with_id(container, static_cast<uint32_t>(id)))
      return found;
  return mxmlNewElement(container, kind.element);
}

// Applies every table item of the list on top of the stack.
void apply_records(lua_State *L, mxml_node_t *container, const list_kind &kind,
                   int32_t book) {
  lua_pushnil(L);  // list, key
  while (lua_next(L, -2) != 0) {  // list, key, item
    if (lua_istable(L, -1)) {
      if (mxml_node_t *element = element_for_record(L, container, kind))
        kind.apply(L, element, book);
    }
    lua_pop(L, 1);  // list, key
  }
}

// Whether an item of the list on top of the stack is a table whose numeric
// "id" is id.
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

// An element with an id below the container's next free id that the list
// (on top of the stack; nil when the field is no table) does not name.
bool is_dropped(lua_State *L, mxml_node_t *element, int32_t next_free_id) {
  const char *id_text = mxmlElementGetAttr(element, "id");
  if (!id_text) return false;
  const int32_t id = parse_signed_decimal(id_text);
  if (id < 0 || id == INT32_MAX || id >= next_free_id) return false;
  return !lua_istable(L, -1) || !list_names_id(L, id);
}

// Removes the dropped elements among the first sub-element and the ones that
// follow it under the container.
void remove_dropped(lua_State *L, mxml_node_t *container, const list_kind &kind,
                    int32_t next_free_id) {
  mxml_node_t *element =
      mxmlFindElement(container, container, kind.element, nullptr, nullptr, MXML_DESCEND);
  while (element) {
    mxml_node_t *next =
        mxmlFindElement(element, container, kind.element, nullptr, nullptr, MXML_NO_DESCEND);
    if (is_dropped(L, element, next_free_id)) mxmlDelete(element);
    element = next;
  }
}

void merge_list(lua_State *L, write_state *state, const list_kind &kind) {
  mxml_node_t *container = find_element(state->tree, kind.container);
  // Records of a list without its container have nowhere to go: they are
  // left out, and nothing is removed.
  if (!container) return;
  const int32_t next_free_id = get_next_free_sub_id(container, 0);
  lua_getfield(L, entry_table_index, kind.field);  // list
  if (lua_istable(L, -1)) apply_records(L, container, kind, state->book);
  remove_dropped(L, container, kind, next_free_id);
  lua_pop(L, 1);
}

}  // namespace

void merge_lists(lua_State *L, write_state *state) {
  merge_list(L, state, email_list);
  merge_list(L, state, number_list);
}
