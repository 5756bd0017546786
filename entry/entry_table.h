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
#ifndef PBL_ENTRY_TABLE_H
#define PBL_ENTRY_TABLE_H

#include <cstdint>

#include <lua.hpp>
#include <mxml.h>

// The book whose numbers read with the "**" prefix.
inline constexpr int32_t internal_numbers_book = 255;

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
};

// Pushes the field_count field names (may raise).
field_keys push_field_keys(lua_State *L);

// Looks up the entry's elements below the tree's top node; missing elements
// or elements without content give null texts and 0 values.
entry_elements look_up_entry(mxml_node_t *top);

// Pushes one new entry table.
void push_entry_table(lua_State *L, const char *name, mxml_node_t *first_number,
                      int32_t entry_index, int32_t category, const char *image,
                      int32_t ringtone, mxml_node_t *first_email, int32_t uid,
                      int32_t book, mxml_node_t *doorphone,
                      const field_keys &keys = {});

// Builds the entry's table and stores it at position in the list on top of
// the stack; the stack is left as it was.
void push_entry_to_list(mxml_node_t *top, lua_State *L, int32_t entry_index,
                        int position, int32_t book,
                        const field_keys &keys = {});

#endif
