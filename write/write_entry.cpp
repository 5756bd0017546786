#include "write/write_entry.h"

#include <cstdlib>

#include "entry/decimal.h"
#include "entry/load.h"
#include "lua/arguments.h"
#include "lua/changing_call.h"
#include "selection/book_argument.h"
#include "store/phonebook.h"
#include "write/write_state.h"

namespace {

// A field of the entry table read as a number; false when it is of another
// type (absent included).
bool read_number_field(lua_State *L, const char *field, uint32_t *value) {
  lua_getfield(L, entry_table_index, field);
  const bool is_number = lua_type(L, -1) == LUA_TNUMBER;
  if (is_number) *value = static_cast<uint32_t>(number_to_int32(lua_tonumber(L, -1)));
  lua_pop(L, 1);
  return is_number;
}

// Protected, before the lock: "uid" names the entry when it is a number,
// else "idx" (none: a new entry).
void read_target(lua_State *L, void *context) {
  auto *state = static_cast<write_state *>(context);
  state->uid_given = read_number_field(L, "uid", &state->uid);
  uint32_t entry_index = 0;
  if (read_number_field(L, "idx", &entry_index))
    state->entry_index = static_cast<int32_t>(entry_index);
}

// Reads the target's document and loads it; false when the write is over
// (the result is set).
bool read_target_document(write_state *state) {
  int32_t read = 0;
  if (state->uid_given) {
    // The unsigned form of the uid, as the store takes it for a write.
    decimal_text uid_text;
    format_unsigned_decimal(state->uid, uid_text);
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
  if (!load_tree_from_document(state)) {
    state->result = document_unusable_code;
    return false;
  }
  return true;
}

// Under the lock, protected; the entry table is at entry_table_index.
int write_under_lock(lua_State *L, void *context) {
  auto *state = static_cast<write_state *>(context);
  if (!read_target_document(state)) return state->result;
  merge_lists(L, state);
  write_fields(L, state);
  return state->result;
}

void release_write(void *context) {
  auto *state = static_cast<write_state *>(context);
  std::free(state->document);
  state->document = nullptr;
  mxmlDelete(state->tree);
  state->tree = nullptr;
  release_element_index(&state->elements);
  release_id_set(&state->named_ids);
}

const protected_work entry_write = {write_under_lock, release_write, read_target};

}  // namespace

bool load_tree_from_document(write_state *state) {
  mxmlDelete(state->tree);
  state->tree = nullptr;
  if (!state->document) return false;
  state->tree = load_entry_document(state->document);
  return state->tree != nullptr;
}

bool save_tree_to_document(write_state *state) {
  std::free(state->document);
  state->document = nullptr;
  if (!state->tree) return false;
  state->document = mxmlSaveAllocString(state->tree, MXML_NO_CALLBACK);
  return state->document != nullptr;
}

int write_entry(lua_State *L) {
  const int32_t book = resolve_book_argument(L, 2);
  lua_settop(L, 1);
  if (!lua_istable(L, 1)) {
    lua_pushinteger(L, argument_error_code);
    return 1;
  }
  write_state state{book, false, 0, -1, nullptr, nullptr, 0};
  lua_pushinteger(L, run_changing_call(L, entry_write, &state, 1));
  return 1;
}
