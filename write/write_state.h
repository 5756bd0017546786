// The working state of one write_entry call, shared by its stages.
//
// Everything that reads the script's tables runs inside one protected call
// (Lua errors are longjmps); the state is a plain struct outside it that
// records every resource the moment it is obtained, so that write_entry can
// release the document text (free), the tree (mxmlDelete) and the store lock
// (pb_unlock, only when pb_lock returned 0) after the call, whatever way it
// ended.  The stages below run inside the protected call and may raise;
// they keep no resource of their own in a local.
#ifndef PBL_WRITE_STATE_H
#define PBL_WRITE_STATE_H

#include <cstdint>

#include <lua.hpp>
#include <mxml.h>

// A result of the module's own: nothing was written because a document did
// not load or did not serialise.
inline constexpr int32_t document_unusable_code = 11;

// Where the protected work finds the entry table on its stack.
inline constexpr int entry_table_index = 2;

struct write_state {
  int32_t book;
  bool uid_given;
  uint32_t uid;
  int32_t entry_index;
  bool locked;         // pb_lock returned 0: pb_unlock is owed
  char *document;      // the current document text (free releases it)
  mxml_node_t *tree;   // the current tree (mxmlDelete releases it)
  int32_t result;
};

// Target and loading: reads "uid" / "idx", takes the lock, reads and loads
// the document.  False when the call is finished (the result is set).
bool load_target(lua_State *L, write_state *state);

// Merges "emails" into services and "numbers" into telephony.
void merge_lists(lua_State *L, write_state *state);

// Serialises the merged tree, runs the setters and writes the document
// back.  Sets the result.
void write_fields(lua_State *L, write_state *state);

// Replaces the state's tree by a fresh load of its document text; false
// when the text is missing or does not load (the state then has no tree).
bool reload_document(write_state *state);

// Replaces the state's document text by the serialised tree; false when
// there is no tree or serialising yields nothing (the state then has no
// text).
bool serialise_tree(write_state *state);

#endif
