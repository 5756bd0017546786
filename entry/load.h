// Loading entry documents.
//
// An entry document is the XML text the store hands out for one entry.  It
// is loaded into a Mini-XML tree with entry_type_cb: the integer elements
// get integer values, every other element one opaque text value.  The tree
// holds copies of all text and belongs to the caller, who releases it with
// mxmlDelete.  Nothing here calls Lua.
#ifndef PBL_ENTRY_LOAD_H
#define PBL_ENTRY_LOAD_H

#include <cstring>

#include <mxml.h>

// The elements of an entry document whose content is an integer.
inline constexpr const char *integer_element_names[] = {
    "category", "featureflags", "mod_time", "uniqueid", "ringTone"};

// The names differ in their first letter, which is tested first: every
// element of a document costs one comparison of names at most.
inline bool is_integer_element(const char *name) {
  for (const char *candidate : integer_element_names)
    if (candidate[0] == name[0] && std::strcmp(name, candidate) == 0) return true;
  return false;
}

// The value type of the text inside node.
inline mxml_type_t entry_type_cb(mxml_node_t *node) {
  const char *name = node ? mxmlGetElement(node) : nullptr;
  if (!name) return MXML_IGNORE;
  return is_integer_element(name) ? MXML_INTEGER : MXML_OPAQUE;
}

// Loads the text; null when it does not load (also a null text, one the
// library cannot read safely, entry/safe_text.h, and one it reported an
// error for).  The input encoding is 0 for the load and restored after it;
// nothing is printed, and the library's own error report is back in place
// afterwards.  A load that fails leaves nothing allocated.
//
// The holder element the library loads below (entry/load.cpp): a name no
// end tag can name, as it holds a blank.
inline constexpr char load_holder_name[] = "entry document";
mxml_node_t *load_entry_document(const char *text);

// The first element named name, in document order, below top (top itself
// never matches); names are compared exactly.
mxml_node_t *find_element(mxml_node_t *top, const char *name);

#endif
