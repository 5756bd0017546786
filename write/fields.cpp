// The second half of write_entry: serialising the merged tree, the store's
// setters in their fixed order, and the write-back.
#include "entry/load.h"
#include "entry/safe_text.h"
#include "lua/arguments.h"
#include "lua/table_fields.h"
#include "store/phonebook.h"
#include "write/write_state.h"

namespace {

// The door intercom settings go with this feature of the entry.
constexpr int32_t doorphone_feature = 1;

// Records a setter's result; true when it is 0.  The first setter that
// fails decides the result; the later ones are skipped.  A setter that
// reports success but leaves no document fails the write: no text is left
// to write.  A text of the table that the XML library could not read back
// whole (entry/safe_text.h) never reaches a setter: the write is refused
// with document_unusable_code.
bool record_result(write_state *state, int32_t result) {
  state->result = result == 0 && !state->document ? document_unusable_code : result;
  return state->result == 0;
}

bool set_name(lua_State *L, write_state *state) {
  int32_t result = 0;
  if (const char *name = push_string_field(L, entry_table_index, "name"))
    result = is_kept_whole(name) ? pb_set_entry_name(&state->document, name)
                                   : document_unusable_code;
  lua_pop(L, 1);
  return record_result(state, result);
}

// "ringtoneidx" (not the "ringetoneidx" reading delivers) and "category".
bool set_integer(lua_State *L, write_state *state, const char *field,
                 int32_t (*setter)(char **, int32_t)) {
  int32_t result = 0;
  lua_getfield(L, entry_table_index, field);
  if (lua_type(L, -1) == LUA_TNUMBER)
    result = setter(&state->document, number_to_int32(lua_tonumber(L, -1)));
  lua_pop(L, 1);
  return record_result(state, result);
}

// The image is cleared, then set again when the table has one.
bool set_image(lua_State *L, write_state *state) {
  if (!record_result(state, pb_set_entry_ImageURL(&state->document, nullptr, 0))) return false;
  int32_t result = 0;
  if (const char *image = push_string_field(L, entry_table_index, "image"))
    result = is_kept_whole(image) ? pb_set_entry_ImageURL(&state->document, image, 0)
                                    : document_unusable_code;
  lua_pop(L, 1);
  return record_result(state, result);
}

// Hands the first record of the doorphone list (on top of the stack) to the
// store; an empty list changes nothing.  The setters' results are not looked
// at, but a text that would not come back whole refuses the write, and so
// does a setter that leaves no document.  False when the write is refused.
bool set_doorphone(lua_State *L, write_state *state) {
  lua_pushnil(L);  // list, key
  if (lua_next(L, -2) == 0) return true;  // list
  // list, key, record: a record of the wrong kind raises here, as indexing
  // it in Lua would.
  const char *url = push_string_field(L, -1, "video_url");        // ..., record, url
  const char *key = push_string_field(L, -2, "door_opener_key");  // ..., record, url, key
  const bool usable = (!url || is_kept_whole(url)) && (!key || is_kept_whole(key));
  if (usable && url) pb_set_doorphone_videourl(&state->document, url);
  if (usable && key && state->document) pb_set_doorphone_openerkey(&state->document, key);
  if (usable && state->document) pb_set_feature(&state->document, doorphone_feature);
  lua_pop(L, 4);  // list
  return usable && state->document;
}

void remove_doorphone_element(mxml_node_t *tree) {
  if (mxml_node_t *doorphone = find_element(tree, "doorphone")) mxmlDelete(doorphone);
}

// The value of "doorphone" is at doorphone_index.  A table: its first record
// goes to the store.  Anything else: the feature is cleared (the element went
// before the tree was serialised).  False when the write is refused.
bool apply_doorphone(lua_State *L, write_state *state, int doorphone_index) {
  if (!lua_istable(L, doorphone_index)) {
    pb_clear_feature(&state->document, doorphone_feature);
    return state->document != nullptr;
  }
  lua_pushvalue(L, doorphone_index);  // list
  const bool applied = set_doorphone(L, state);
  lua_pop(L, 1);
  return applied;
}

void write_back(write_state *state) {
  if (state->uid_given)
    state->result = pb_write_entry_by_unique_id(state->book, nullptr, state->document);
  else
    state->result = pb_write_entry(state->book, &state->entry_index, state->document);
}

}  // namespace

void write_fields(lua_State *L, write_state *state) {
  // Without a doorphone table the merged tree's doorphone element goes
  // before the tree is serialised: the setters before the intercom step
  // never touch it, so the text need not be loaded again for that.
  lua_getfield(L, entry_table_index, "doorphone");  // doorphone
  const int doorphone_index = lua_gettop(L);
  if (!lua_istable(L, doorphone_index)) remove_doorphone_element(state->tree);
  // The store's text is replaced by the merged tree's; a merged text the
  // XML library could not read back whole never reaches the store.  The
  // texts the setters get are checked alike, so the document is not loaded
  // again before it is written.
  if (!save_tree_to_document(state) || !is_kept_whole(state->document)) {
    state->result = document_unusable_code;
    return;
  }
  if (!set_name(L, state)) return;
  if (!set_integer(L, state, "ringtoneidx", pb_set_entry_setup_ringtone)) return;
  if (!set_integer(L, state, "category", pb_set_entry_category)) return;
  if (!set_image(L, state)) return;
  if (!apply_doorphone(L, state, doorphone_index)) {
    state->result = document_unusable_code;
    return;
  }
  write_back(state);
}
