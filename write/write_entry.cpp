#include "write_entry.h"

#include <cstdio>
#include <cstdlib>

#include "entry/load.h"
#include "module/arguments.h"
#include "module/protected_call.h"
#include "store/phonebook.h"
#include "write_state.h"

namespace {

// Uid text as the store takes it: "%u" in 16 bytes.
constexpr size_t uid_text_size = 16;

// A field of the entry table read as a number; false when it is of another
// type (absent included).
bool read_number_field(lua_State *L, const char *field, uint32_t *value) {
  lua_getfield(L, entry_table_index, field);
  const bool is_number = lua_type(L, -1) == LUA_TNUMBER;
  if (is_number) *value = static_cast<uint32_t>(number_to_int32(lua_tonumber(L, -1)));
  lua_pop(L, 1);
  return is_number;
}

// The whole write under the protection of one lua_pcall: the state is at
// index 1 as a light userdata, and the entry table is the environment of
// this function (write_entry set it), copied to entry_table_index.
int write_protected(lua_State *L) {
  auto *state = static_cast<write_state *>(protected_context(L));
  lua_settop(L, 1);
  lua_pushvalue(L, LUA_ENVIRONINDEX);  // state, entry table
  if (!load_target(L, state)) return 0;
  merge_lists(L, state);
  write_fields(L, state);
  return 0;
}

}  // namespace

bool reload_document(write_state *state) {
  mxmlDelete(state->tree);
  state->tree = nullptr;
  if (!state->document) return false;
  state->tree = load_entry_document(state->document);
  return state->tree != nullptr;
}

bool serialise_tree(write_state *state) {
  std::free(state->document);
  state->document = nullptr;
  if (!state->tree) return false;
  state->document = mxmlSaveAllocString(state->tree, MXML_NO_CALLBACK);
  return state->document != nullptr;
}

bool load_target(lua_State *L, write_state *state) {
  state->uid_given = read_number_field(L, "uid", &state->uid);
  uint32_t index = 0;
  if (read_number_field(L, "idx", &index)) state->entry_index = static_cast<int32_t>(index);

  const int32_t locked = pb_lock();
  if (locked != 0) {
    state->result = locked;
    return false;
  }
  state->locked = true;

  int32_t read = 0;
  if (state->uid_given) {
    char uid_text[uid_text_size];
    std::snprintf(uid_text, sizeof uid_text, "%u", state->uid);
    uid_text[uid_text_size - 1] = '\0';
    read = pb_read_entry_by_unique_id(state->book, uid_text, &state->document);
  } else {
    read = pb_read_entry(state->book, state->entry_index, &state->document);
  }
  if (read != 0) {
    state->result = read;
    return false;
  }
  // A document that does not load is not written over: the script learns
  // that nothing was written.
  if (!reload_document(state)) {
    state->result = document_unusable_code;
    return false;
  }
  return true;
}

int write_entry(lua_State *L) {
  const int32_t book = resolve_book_argument(L, 2);
  keep_first_argument(L);
  if (!lua_istable(L, 1)) {
    lua_pushinteger(L, argument_error_code);
    return 1;
  }
  write_state state{book, false, 0, -1, false, nullptr, nullptr, 0};
  prepare_protected(L, write_protected);  // entry table, work
  lua_pushvalue(L, 1);
  lua_setfenv(L, -2);  // the work reads the entry table as its environment
  const int status = run_protected(L, &state, 0);
  // Nothing below calls Lua until everything is released.
  std::free(state.document);
  mxmlDelete(state.tree);
  if (state.locked) pb_unlock();
  if (status != 0) return lua_error(L);
  lua_pushinteger(L, state.result);
  return 1;
}
