#include "entry/entry_table.h"

#include <cstring>

#include "entry/decimal.h"
#include "entry/load.h"
#include "store/books.h"

namespace {

constexpr uint32_t no_sub_id = 4294967295u;

const char *text_of(mxml_node_t *element) {
  return element ? mxmlGetOpaque(element) : nullptr;
}

int32_t integer_of(mxml_node_t *element) {
  return element ? mxmlGetInteger(element) : 0;
}

void set_string_field(lua_State *L, const char *field, const char *text) {
  lua_pushlstring(L, text, std::strlen(text));
  lua_setfield(L, -2, field);
}

void set_integer_field(lua_State *L, const char *field, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, field);
}

void set_attribute_string(lua_State *L, mxml_node_t *element,
                          const char *attribute, const char *field) {
  if (const char *text = mxmlElementGetAttr(element, attribute))
    set_string_field(L, field, text);
}

// A signed attribute whose value lies from low to high.
void set_attribute_in_range(lua_State *L, mxml_node_t *element,
                            const char *attribute, const char *field,
                            int32_t low, int32_t high) {
  const char *text = mxmlElementGetAttr(element, attribute);
  if (!text) return;
  const int32_t value = parse_signed_decimal(text);
  if (value >= low && value <= high) set_integer_field(L, field, value);
}

void set_sub_id(lua_State *L, mxml_node_t *element) {
  const char *text = mxmlElementGetAttr(element, "id");
  if (!text) return;
  const uint32_t id = parse_unsigned_decimal(text);
  if (id != no_sub_id) set_integer_field(L, "id", static_cast<int32_t>(id));
}

void set_number_text(lua_State *L, const char *number, int32_t book) {
  if (book != internal_numbers_book) {
    set_string_field(L, "number", number);
    return;
  }
  char prefixed[internal_number_text_size];
  format_internal_number(number, prefixed);
  set_string_field(L, "number", prefixed);
}

void push_number_record(lua_State *L, mxml_node_t *element, const char *number,
                        int32_t book) {
  lua_createtable(L, 0, 0);
  set_number_text(L, number, book);
  set_attribute_string(L, element, "type", "type");
  set_attribute_in_range(L, element, "quickdial", "code", 0, 99);
  set_attribute_string(L, element, "vanity", "vanity");
  set_attribute_in_range(L, element, "prio", "prio", 1, 99);
  set_sub_id(L, element);
}

void push_email_record(lua_State *L, mxml_node_t *element, const char *email,
                       int32_t) {
  lua_createtable(L, 0, 0);
  set_string_field(L, "email", email);
  set_attribute_string(L, element, "classifier", "type");
  set_sub_id(L, element);
}

using record_pusher = void (*)(lua_State *, mxml_node_t *, const char *,
                               int32_t);

// The list of records of the first element and the elements of its name that
// follow it under the same parent; elements without text get no record.
void set_record_list(lua_State *L, const char *field, mxml_node_t *first,
                     record_pusher push_record, int32_t book) {
  const char *element_name = mxmlGetElement(first);
  mxml_node_t *parent = mxmlGetParent(first);
  lua_createtable(L, 0, 0);
  int position = 1;
  for (mxml_node_t *element = first; element;
       element = mxmlFindElement(element, parent, element_name, nullptr,
                                 nullptr, MXML_NO_DESCEND)) {
    const char *text = text_of(element);
    if (!text) continue;
    push_record(L, element, text, book);  // list, record
    lua_rawseti(L, -2, position++);
  }
  lua_setfield(L, -2, field);
}

void set_doorphone(lua_State *L, mxml_node_t *doorphone) {
  lua_createtable(L, 0, 0);  // list
  lua_createtable(L, 0, 0);  // list, record
  if (const char *url = text_of(find_element(doorphone, "videoURL")))
    set_string_field(L, "video_url", url);
  if (const char *key = text_of(find_element(doorphone, "doorOpenerKey")))
    set_string_field(L, "door_opener_key", key);
  lua_rawseti(L, -2, 1);  // list
  lua_setfield(L, -2, "doorphone");
}

// What the conversion takes from a loaded entry.
struct entry_elements {
  const char *name = nullptr;
  mxml_node_t *first_number = nullptr;
  int32_t category = 0;
  const char *image = nullptr;
  int32_t ringtone = 0;
  mxml_node_t *first_email = nullptr;
  int32_t uid = 0;
  mxml_node_t *doorphone = nullptr;
};

entry_elements look_up_entry(mxml_node_t *top) {
  entry_elements found;
  found.first_number = find_element(top, "number");
  found.first_email = find_element(top, "email");
  found.name = text_of(find_element(top, "realName"));
  found.image = text_of(find_element(top, "imageURL"));
  found.ringtone = integer_of(find_element(top, "ringTone"));
  found.category = integer_of(find_element(top, "category"));
  found.uid = integer_of(find_element(top, "uniqueid"));
  found.doorphone = find_element(top, "doorphone");
  return found;
}

}  // namespace

void format_internal_number(const char *number, char (&text)[internal_number_text_size]) {
  text[0] = '*';
  text[1] = '*';
  std::strncpy(text + 2, number, internal_number_text_size - 2);
  text[internal_number_text_size - 1] = '\0';
}

void push_entry_table(lua_State *L, mxml_node_t *top, int32_t entry_index, int32_t book) {
  const entry_elements found = look_up_entry(top);
  lua_createtable(L, 0, 0);
  if (entry_index >= 0) set_integer_field(L, "idx", entry_index);
  if (found.name) set_string_field(L, "name", found.name);
  if (found.first_number)
    set_record_list(L, "numbers", found.first_number, push_number_record, book);
  set_integer_field(L, "category", found.category);
  if (found.image) set_string_field(L, "image", found.image);
  set_integer_field(L, "ringetoneidx", found.ringtone);
  if (found.first_email)
    set_record_list(L, "emails", found.first_email, push_email_record, book);
  if (found.doorphone) set_doorphone(L, found.doorphone);
  set_integer_field(L, "uid", found.uid);
}

void add_entry_to_list(lua_State *L, mxml_node_t *top, int32_t entry_index, int position,
                       int32_t book) {
  push_entry_table(L, top, entry_index, book);
  lua_rawseti(L, -2, position);
}
