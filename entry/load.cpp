#include "entry/load.h"

#include <cstring>

#include "entry/safe_text.h"
#include "platform/mxml_encoding/mxml_encoding.h"

namespace {

// Loads hang below a holder element (load_holder_name): Mini-XML 3.3.1
// leaks top-level nodes that have no parent when a load fails.  No end tag
// can name the holder, so the library never climbs above it.  What loads,
// and into what shape, stays that of a load without a holder; the one
// difference: an end tag named like a leading declaration closes it there,
// and is refused here.

// What the current load reported (a tree that came with a report counts as
// not loaded).  One record for the process: one interpreter thread at a
// time uses the module.
struct load_report {
  int errors;
  bool element_left_open;  // the last report: an element not closed
  const mxml_node_t *holder;
  int holder_type_asked;
};
load_report report;

void note_load_error(const char *message) {
  ++report.errors;
  report.element_left_open = std::strncmp(message, "Missing close tag </", 20) == 0;
}

const char *past_byte_order_marks(const char *text) {
  while (std::strncmp(text, "\xef\xbb\xbf", 3) == 0) text += 3;
  return text;
}

// A processing instruction or declaration (not a comment or CDATA): first
// in a text, it holds all that follows.
bool holds_what_follows(mxml_node_t *node) {
  if (mxmlGetType(node) != MXML_ELEMENT) return false;
  const char *name = mxmlGetElement(node);
  if (name[0] == '?') return true;
  return name[0] == '!' && std::strncmp(name, "!--", 3) != 0 &&
         std::strncmp(name, "![CDATA[", 8) != 0;
}

// Asked for the holder's content (at the start and after each top-level
// element), the type a load without a holder gives top-level text: opaque
// after a leading declaration and before the first element (text there is
// refused either way), else the type of the element that closed last.
mxml_type_t type_below_holder(mxml_node_t *node) {
  if (node != report.holder) return entry_type_cb(node);
  ++report.holder_type_asked;
  mxml_node_t *first = mxmlGetFirstChild(node);
  if (!first || holds_what_follows(first)) return MXML_OPAQUE;
  return entry_type_cb(mxmlGetLastChild(node));
}

// Runs one load below holder (or without one when it is null) with the
// input encoding at 0; true when the library reported nothing.
bool load_quietly(mxml_node_t *holder, const char *text, mxml_node_t **loaded) {
  const int previous_encoding = mxmlGetInputEncoding();
  mxmlSetInputEncoding(0);
  mxmlSetErrorCallback(note_load_error);
  report = {};
  report.holder = holder;
  *loaded = mxmlLoadString(holder, text, holder ? type_below_holder : entry_type_cb);
  // The library has no getter for the callback: its default goes back, so
  // that no load after this one, the host's own included, calls into the
  // module once it is unloaded.
  mxmlSetErrorCallback(nullptr);
  report.holder = nullptr;
  mxmlSetInputEncoding(previous_encoding);
  return report.errors == 0;
}

// Takes the loaded top node out of the holder, shaped as a load without a
// holder gives it: what follows a leading declaration goes inside it;
// otherwise a second element at the top level makes the text refused (the
// library reports a second root), and text at the top level is dropped.
mxml_node_t *take_top_node(mxml_node_t *holder) {
  mxml_node_t *top = mxmlGetFirstChild(holder);
  if (!top) return nullptr;
  if (holds_what_follows(top)) {
    while (mxml_node_t *next = mxmlGetNextSibling(top))
      mxmlAdd(top, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, next);
  } else {
    for (mxml_node_t *next = mxmlGetNextSibling(top); next; next = mxmlGetNextSibling(next))
      if (mxmlGetType(next) == MXML_ELEMENT) return nullptr;
  }
  mxmlRemove(top);
  return top;
}

}  // namespace

mxml_node_t *load_entry_document(const char *text) {
  // Without a holder the library refuses a text whose first character (past
  // UTF-8 byte order marks) is not '<'; below one it would take the text in.
  if (!is_safe_to_load(text) || *past_byte_order_marks(text) != '<') return nullptr;
  mxml_node_t *holder = mxmlNewElement(MXML_NO_PARENT, load_holder_name);
  if (!holder) return nullptr;
  mxml_node_t *loaded = nullptr;
  const bool clean = load_quietly(holder, text, &loaded);
  mxml_node_t *top = clean && loaded ? take_top_node(holder) : nullptr;
  // A root left open at the end, all inside it closed, loads without a
  // holder but not below one.  When that is the one report and nothing else
  // stands at the top level, the text is loaded again without a holder,
  // which cannot leak it.
  const bool root_never_closed = !loaded && report.errors == 1 && report.element_left_open &&
                                 !mxmlGetFirstChild(holder) && report.holder_type_asked == 1;
  mxmlDelete(holder);
  if (root_never_closed && !load_quietly(nullptr, text, &top)) {
    mxmlDelete(top);
    top = nullptr;
  }
  return top;
}

mxml_node_t *find_element(mxml_node_t *top, const char *name) {
  return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}
