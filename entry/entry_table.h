// Entry tables: the Lua form of one loaded entry document.
//
// Fields, in the order they are set: "idx" (index 0 or more), "name",
// "numbers", "category", "image", "ringetoneidx", "emails", "doorphone",
// "uid".  Number records: "number", "type", "code", "vanity", "prio", "id";
// email records: "email", "type", "id"; the doorphone list holds one record
// with "video_url" and "door_opener_key".  In book 255 numbers read with the
// prefix "**".
//
// These functions call Lua and may raise (memory errors): whoever holds the
// tree or the store buffer runs them protected.  The tree stays the caller's.
#ifndef PBL_ENTRY_ENTRY_TABLE_H
#define PBL_ENTRY_ENTRY_TABLE_H

#include <cstddef>
#include <cstdint>

#include <lua.hpp>
#include <mxml.h>

#include "entry/table_shapes.h"

// Entry index of an entry read by unique id: its table gets no "idx".
inline constexpr int32_t no_entry_index = -1;

// What a number of book 255 reads as: "**" and at most the first 61 bytes
// of the element's text, in a buffer of this size.
inline constexpr size_t internal_number_text_size = 64;
void format_internal_number(const char *number, char (&text)[internal_number_text_size]);

// The field names of entry tables and their records.
enum field : int {
  f_idx, f_name, f_numbers, f_category, f_image, f_ringetoneidx, f_emails,
  f_doorphone, f_uid, f_number, f_type, f_code, f_vanity, f_prio, f_id,
  f_email, f_video_url, f_door_opener_key, field_count
};

// Where the field names stand on the stack: a caller that converts many
// entries pushes them once (push_field_keys), so that no field name is
// looked up in the interpreter's string table again for each entry.
// first 0: none pushed, fields are set by name.
struct field_keys {
  int first = 0;
  // With the names: how the tables of each shape are made (learned as
  // shapes come up), or null to make them with room for their first fields.
  table_shapes *shapes = nullptr;
};

// Pushes the field_count field names (may raise).
field_keys push_field_keys(lua_State *L);

// Pushes the entry table of the entry below the tree's top node; missing
// elements or elements without content give no field (texts) or 0
// (integers).
void push_entry_table(lua_State *L, mxml_node_t *top, int32_t entry_index, int32_t book,
                      const field_keys &keys = {});

// Pushes the entry table and stores it at position in the list on top of
// the stack; the stack is left as it was.
void add_entry_to_list(lua_State *L, mxml_node_t *top, int32_t entry_index, int position,
                       int32_t book, const field_keys &keys = {});

#endif
