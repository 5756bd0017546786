#include "load.h"

#include <cstring>

#include "mxml_encoding.h"

namespace {

// The error callback is per thread; the flag tells one load's caller that
// the XML library complained, even when it still returned a tree.
thread_local bool load_reported_error = false;

void note_load_error(const char *) { load_reported_error = true; }

bool is_integer_element(const char *name) {
  static const char *const integer_elements[] = {
      "category", "featureflags", "mod_time", "uniqueid", "ringTone"};
  for (const char *candidate : integer_elements)
    if (std::strcmp(name, candidate) == 0) return true;
  return false;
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
