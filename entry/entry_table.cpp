#include "entry/entry_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "entry/decimal.h"
#include "entry/load.h"
#include "entry/table_shapes.h"
#include "selection/books.h"

namespace {

constexpr uint32_t no_sub_id = 4294967295u;

const char *text_of(mxml_node_t *element) {
  return element ? mxmlGetOpaque(element) : nullptr;
}

int32_t integer_of(mxml_node_t *element) {
  return element ? mxmlGetInteger(element) : 0;
}

const char *const field_names[field_count] = {
    "idx",    "name", "numbers", "category", "image",  "ringetoneidx",
    "emails", "doorphone", "uid", "number",  "type",   "code",
    "vanity", "prio", "id",      "email",    "video_url", "door_opener_key"};

// Sets field f of the table below the value on top to that value and pops
// it.  With the names on the stack the field is set raw, by the pushed
// name: the same as lua_setfield on a table without a metatable.
void set_top_field(lua_State *L, const field_keys &keys, field f) {
  if (!keys.first) {
    lua_setfield(L, -2, field_names[f]);
    return;
  }
  lua_pushvalue(L, keys.first + f);  // table, value, name
  lua_insert(L, -2);                 // table, name, value
  lua_rawset(L, -3);                 // table
}

void set_string_field(lua_State *L, const field_keys &keys, field f,
                      const char *text) {
  lua_pushlstring(L, text, std::strlen(text));  // table, text
  set_top_field(L, keys, f);                     // table
}

void set_integer_field(lua_State *L, const field_keys &keys, field f,
                       lua_Integer value) {
  lua_pushinteger(L, value);   // table, value
  set_top_field(L, keys, f);   // table
}

// Room for the first fields of a new table of `fields` fields.  A table
// made with room for its first two fields ends in the same layout as one
// grown from empty, field by field (the first two growth steps are the same
// in both), so that pairs() visits the fields in the same order; only more
// room would change the layout.  Lists are made at their final length: their
// items lie in the array part in both cases.
int room_for_first_fields(int fields) { return fields < 2 ? fields : 2; }

// A signed attribute's value when it lies from low to high.
bool value_in_range(const char *text, int32_t low, int32_t high, int32_t &value) {
  if (!text) return false;
  value = parse_signed_decimal(text);
  return value >= low && value <= high;
}

// A sub-element id attribute's value when it is a valid id.
bool sub_id_of(mxml_node_t *element, uint32_t &id) {
  const char *text = mxmlElementGetAttr(element, "id");
  if (!text) return false;
  id = parse_unsigned_decimal(text);
  return id != no_sub_id;
}

void set_number_text(lua_State *L, const field_keys &keys, const char *number,
                     int32_t book) {
  if (book != internal_numbers_book) {
    set_string_field(L, keys, f_number, number);
    return;
  }
  char prefixed[internal_number_text_size];
  format_internal_number(number, prefixed);
  set_string_field(L, keys, f_number, prefixed);
}

// The kinds of table of an entry: their fields in the order of creation,
// by the index of their names.
constexpr int entry_names[] = {f_idx,          f_name,   f_numbers,   f_category, f_image,
                               f_ringetoneidx, f_emails, f_doorphone, f_uid};
constexpr int number_names[] = {f_number, f_type, f_code, f_vanity, f_prio, f_id};
constexpr int email_names[] = {f_email, f_type, f_id};
constexpr table_kind entry_kind{entry_names, 9};
constexpr table_kind number_kind{number_names, 6};
constexpr table_kind email_kind{email_names, 3};

// Pushes the table for the kind's fields in mask and fills order with them
// in the order to set them; returns their number.  With the shapes of a
// book read the table is made as its shape says; otherwise it is made with
// room for its first fields and takes them in the order of creation.
int begin_table(lua_State *L, const field_keys &keys, const table_kind &kind,
                table_shape *shapes, unsigned mask, uint8_t *order) {
  const int count = std::popcount(mask);
  if (shapes) {
    const uint8_t *shaped = push_shaped_table(L, keys.first, kind, mask, shapes[mask]);
    std::copy(shaped, shaped + count, order);
    return count;
  }
  int next = 0;
  for (int f = 0; f < kind.fields; ++f)
    if (mask & (1u << f)) order[next++] = static_cast<uint8_t>(f);
  lua_createtable(L, 0, room_for_first_fields(count));
  return count;
}

void push_number_record(lua_State *L, const field_keys &keys,
                        mxml_node_t *element, const char *number, int32_t book) {
  const char *type = mxmlElementGetAttr(element, "type");
  int32_t code = 0;
  const bool has_code =
      value_in_range(mxmlElementGetAttr(element, "quickdial"), 0, 99, code);
  const char *vanity = mxmlElementGetAttr(element, "vanity");
  int32_t prio = 0;
  const bool has_prio =
      value_in_range(mxmlElementGetAttr(element, "prio"), 1, 99, prio);
  uint32_t id = 0;
  const bool has_id = sub_id_of(element, id);
  const unsigned mask = 1u | (type ? 2u : 0u) | (has_code ? 4u : 0u) |
                        (vanity ? 8u : 0u) | (has_prio ? 16u : 0u) | (has_id ? 32u : 0u);
  uint8_t order[max_shape_fields];
  const int count = begin_table(L, keys, number_kind,
                                keys.shapes ? keys.shapes->number : nullptr, mask, order);
  for (int i = 0; i < count; ++i) {
    switch (order[i]) {
      case 0: set_number_text(L, keys, number, book); break;
      case 1: set_string_field(L, keys, f_type, type); break;
      case 2: set_integer_field(L, keys, f_code, code); break;
      case 3: set_string_field(L, keys, f_vanity, vanity); break;
      case 4: set_integer_field(L, keys, f_prio, prio); break;
      default: set_integer_field(L, keys, f_id, static_cast<int32_t>(id)); break;
    }
  }
}

void push_email_record(lua_State *L, const field_keys &keys,
                       mxml_node_t *element, const char *email, int32_t) {
  const char *type = mxmlElementGetAttr(element, "classifier");
  uint32_t id = 0;
  const bool has_id = sub_id_of(element, id);
  const unsigned mask = 1u | (type ? 2u : 0u) | (has_id ? 4u : 0u);
  uint8_t order[max_shape_fields];
  const int count = begin_table(L, keys, email_kind,
                                keys.shapes ? keys.shapes->email : nullptr, mask, order);
  for (int i = 0; i < count; ++i) {
    switch (order[i]) {
      case 0: set_string_field(L, keys, f_email, email); break;
      case 1: set_string_field(L, keys, f_type, type); break;
      default: set_integer_field(L, keys, f_id, static_cast<int32_t>(id)); break;
    }
  }
}

using record_pusher = void (*)(lua_State *, const field_keys &, mxml_node_t *,
                               const char *, int32_t);

// The next element of the name after element under parent, without
// descending.
mxml_node_t *next_of_name(mxml_node_t *element, mxml_node_t *parent,
                          const char *name) {
  return mxmlFindElement(element, parent, name, nullptr, nullptr,
                         MXML_NO_DESCEND);
}

// The list of records of the first element and the elements of its name that
// follow it under the same parent; elements without text get no record.
void set_record_list(lua_State *L, const field_keys &keys, field f,
                     mxml_node_t *first, record_pusher push_record, int32_t book) {
  const char *element_name = mxmlGetElement(first);
  mxml_node_t *parent = mxmlGetParent(first);
  int records = 0;
  for (mxml_node_t *element = first; element;
       element = next_of_name(element, parent, element_name))
    if (text_of(element)) ++records;
  lua_createtable(L, records, 0);  // entry, list
  int position = 1;
  for (mxml_node_t *element = first; element;
       element = next_of_name(element, parent, element_name)) {
    const char *text = text_of(element);
    if (!text) continue;
    push_record(L, keys, element, text, book);  // entry, list, record
    lua_rawseti(L, -2, position++);             // entry, list
  }
  set_top_field(L, keys, f);  // entry
}

void set_doorphone(lua_State *L, const field_keys &keys, mxml_node_t *doorphone) {
  const char *url = text_of(find_element(doorphone, "videoURL"));
  const char *key = text_of(find_element(doorphone, "doorOpenerKey"));
  lua_createtable(L, 1, 0);  // entry, list
  lua_createtable(L, 0, (url != nullptr) + (key != nullptr));  // entry, list, record
  if (url) set_string_field(L, keys, f_video_url, url);
  if (key) set_string_field(L, keys, f_door_opener_key, key);
  lua_rawseti(L, -2, 1);                // entry, list
  set_top_field(L, keys, f_doorphone);  // entry
}

// The first element of each name the conversion reads.
struct wanted_elements {
  mxml_node_t *number = nullptr;
  mxml_node_t *email = nullptr;
  mxml_node_t *real_name = nullptr;
  mxml_node_t *image_url = nullptr;
  mxml_node_t *ring_tone = nullptr;
  mxml_node_t *category = nullptr;
  mxml_node_t *unique_id = nullptr;
  mxml_node_t *doorphone = nullptr;
};
constexpr int wanted_count = 8;

// The slot of an element name, or null for a name the conversion does not
// read.  Names are compared exactly, as the element lookup compares them.
mxml_node_t **slot_of(wanted_elements &first, const char *name) {
  switch (name[0]) {
    case 'n': return std::strcmp(name, "number") == 0 ? &first.number : nullptr;
    case 'e': return std::strcmp(name, "email") == 0 ? &first.email : nullptr;
    case 'r':
      if (std::strcmp(name, "realName") == 0) return &first.real_name;
      return std::strcmp(name, "ringTone") == 0 ? &first.ring_tone : nullptr;
    case 'i': return std::strcmp(name, "imageURL") == 0 ? &first.image_url : nullptr;
    case 'c': return std::strcmp(name, "category") == 0 ? &first.category : nullptr;
    case 'u': return std::strcmp(name, "uniqueid") == 0 ? &first.unique_id : nullptr;
    case 'd': return std::strcmp(name, "doorphone") == 0 ? &first.doorphone : nullptr;
    default: return nullptr;
  }
}

// One walk below top in document order, the walk of the element lookup,
// that keeps the first element of each wanted name: the same elements as
// eight lookups from the top, in one pass that ends once all are found.
wanted_elements first_elements(mxml_node_t *top) {
  wanted_elements first;
  int missing = wanted_count;
  for (mxml_node_t *node = mxmlWalkNext(top, top, MXML_DESCEND); node && missing;
       node = mxmlWalkNext(node, top, MXML_DESCEND)) {
    if (mxmlGetType(node) != MXML_ELEMENT) continue;
    const char *name = mxmlGetElement(node);
    if (!name) continue;
    mxml_node_t **slot = slot_of(first, name);
    if (slot && !*slot) {
      *slot = node;
      --missing;
    }
  }
  return first;
}

}  // namespace

void format_internal_number(const char *number, char (&text)[internal_number_text_size]) {
  text[0] = '*';
  text[1] = '*';
  std::strncpy(text + 2, number, internal_number_text_size - 2);
  text[internal_number_text_size - 1] = '\0';
}

void push_entry_table(lua_State *L, mxml_node_t *top, int32_t entry_index, int32_t book,
                      const field_keys &keys) {
  const wanted_elements found = first_elements(top);
  const char *name = text_of(found.real_name);
  const char *image = text_of(found.image_url);
  // category, ringetoneidx and uid are always set.
  const unsigned mask = (entry_index >= 0 ? 1u : 0u) | (name ? 2u : 0u) |
                        (found.number ? 4u : 0u) | 8u | (image ? 16u : 0u) |
                        32u | (found.email ? 64u : 0u) |
                        (found.doorphone ? 128u : 0u) | 256u;
  uint8_t order[max_shape_fields];
  const int count = begin_table(L, keys, entry_kind,  // entry
                                keys.shapes ? keys.shapes->entry : nullptr, mask, order);
  for (int i = 0; i < count; ++i) {
    switch (order[i]) {
      case 0: set_integer_field(L, keys, f_idx, entry_index); break;
      case 1: set_string_field(L, keys, f_name, name); break;
      case 2:
        set_record_list(L, keys, f_numbers, found.number, push_number_record, book);
        break;
      case 3: set_integer_field(L, keys, f_category, integer_of(found.category)); break;
      case 4: set_string_field(L, keys, f_image, image); break;
      case 5: set_integer_field(L, keys, f_ringetoneidx, integer_of(found.ring_tone)); break;
      case 6:
        set_record_list(L, keys, f_emails, found.email, push_email_record, book);
        break;
      case 7: set_doorphone(L, keys, found.doorphone); break;
      default: set_integer_field(L, keys, f_uid, integer_of(found.unique_id)); break;
    }
  }
}

field_keys push_field_keys(lua_State *L) {
  // Room for the names and for the conversion above them.
  luaL_checkstack(L, field_count + LUA_MINSTACK, nullptr);
  const int first = lua_gettop(L) + 1;
  for (const char *name : field_names) lua_pushstring(L, name);
  return field_keys{first};
}

void add_entry_to_list(lua_State *L, mxml_node_t *top, int32_t entry_index, int position,
                       int32_t book, const field_keys &keys) {
  push_entry_table(L, top, entry_index, book, keys);  // list, entry
  lua_rawseti(L, -2, position);                       // list
}
