#include "load.h"

#include <cstring>

#include "mxml_encoding.h"

namespace {

// The error callback is per thread; the flag tells one load's caller that
// the XML library complained, even when it still returned a tree.
thread_local bool load_reported_error = false;

void note_load_error(const char *) { load_reported_error = true; }

// The five integer elements, told apart by their first letter so that every
// element of a document costs one comparison at most.
bool is_integer_element(const char *name) {
  switch (name[0]) {
    case 'c': return std::strcmp(name, "category") == 0;
    case 'f': return std::strcmp(name, "featureflags") == 0;
    case 'm': return std::strcmp(name, "mod_time") == 0;
    case 'u': return std::strcmp(name, "uniqueid") == 0;
    case 'r': return std::strcmp(name, "ringTone") == 0;
    default: return false;
  }
}

}  // namespace

mxml_type_t entry_type_cb(mxml_node_t *node) {
  const char *name = node ? mxmlGetElement(node) : nullptr;
  if (!name) return MXML_IGNORE;
  return is_integer_element(name) ? MXML_INTEGER : MXML_OPAQUE;
}

mxml_node_t *load_entry_document(const char *text) {
  const int previous_encoding = mxmlGetInputEncoding();
  mxmlSetInputEncoding(0);
  mxmlSetErrorCallback(note_load_error);
  load_reported_error = false;
  mxml_node_t *tree = mxmlLoadString(nullptr, text, entry_type_cb);
  mxmlSetInputEncoding(previous_encoding);
  if (tree && load_reported_error) {
    mxmlDelete(tree);
    tree = nullptr;
  }
  return tree;
}

mxml_node_t *find_element(mxml_node_t *top, const char *name) {
  return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}
