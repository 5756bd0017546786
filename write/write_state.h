// The working state of one write_entry call, shared by its stages.
//
// The stages run under the store lock inside one protected call (Lua errors
// are longjmps) and may raise; they keep no resource of their own in a
// local.  The state is a plain struct outside that call that records the
// document text, the tree and the merge's lookups the moment they are
// obtained, so that write_entry gives them back (free, mxmlDelete) however
// the call ended.
#ifndef PBL_WRITE_WRITE_STATE_H
#define PBL_WRITE_WRITE_STATE_H

#include <cstdint>

#include <lua.hpp>
#include <mxml.h>

#include "lua/changing_call.h"
#include "write/sub_id_index.h"

// Where the stages find the entry table.
inline constexpr int entry_table_index = protected_input_index;

struct write_state {
  int32_t book;
  bool uid_given;
  uint32_t uid;
  int32_t entry_index;
  char *document;      // the current document text (free releases it)
  mxml_node_t *tree;   // the current tree (mxmlDelete releases it)
  int32_t result;
  // The lookups of the list merge (write/sub_id_index.h), given back with
  // the rest.
  element_index elements = {};
  id_set named_ids = {};
};

// Merges "emails" into services and "numbers" into telephony.
void merge_lists(lua_State *L, write_state *state);

// Serialises the merged tree, runs the setters and writes the document
// back.  Sets the result.
void write_fields(lua_State *L, write_state *state);

// Replaces the state's tree by a load of its document text; false when the
// text is missing or does not load (the state then has no tree).
bool load_tree_from_document(write_state *state);

// Replaces the state's document text by the serialised tree; false when
// there is no tree or serialising yields nothing (the state then has no
// text).
bool save_tree_to_document(write_state *state);

#endif
