#include "entry/load.h"

#include "platform/mxml_encoding/mxml_encoding.h"

namespace {

// The error callback is per thread; the flag tells one load's caller that
// the XML library complained, even when it still returned a tree.
thread_local bool load_reported_error = false;

void note_load_error(const char *) { load_reported_error = true; }

}  // namespace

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
