#include "entry/load.h"

#include <cstring>

#include "entry/safe_text.h"
#include "platform/mxml_encoding/mxml_encoding.h"

namespace {

// Every load hangs its nodes below an element of the module's own.  Loaded
// without one, Mini-XML 3.3.1 makes the nodes of the top level without a
// parent, and a root element whose attributes fail to load, or text after
// the root that is followed by another tag, is then lost: nothing frees it.
// Below the holder (load_holder_name) every node has an owner.  Its name holds a
// blank, which no end tag can name (a tag's name ends at the first blank),
// so the library never climbs above it.  The load is then shaped after a
// load without a holder, which stays the rule for what loads and how, with
// one exception: without a holder an end tag of the same name closes a
// leading declaration (and what follows it has no parent); below the holder
// such a tag does not match, and the text is refused.

// What one load tells its caller: the reports (a tree that came with one
// counts as not loaded), and how the library went about the holder.  One
// record for the process, as the sorted list is: one interpreter thread at
// a time uses the module.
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

// Whether the node is a processing instruction or a declaration, not a
// comment or CDATA.  Loaded without a holder, such a node first in the text
// holds all that follows.
bool holds_what_follows(mxml_node_t *node) {
  if (mxmlGetType(node) != MXML_ELEMENT) return false;
  const char *name = mxmlGetElement(node);
  if (name[0] == '?') return true;
  return name[0] == '!' && std::strncmp(name, "!--", 3) != 0 &&
         std::strncmp(name, "![CDATA[", 8) != 0;
}

// The library asks the type of the holder's content at the start and each
// time an element of the top level closes.  It gets the type a load without
// a holder gives text at the top level: after a leading declaration that
// text is the declaration's content (opaque); otherwise it takes the type of
// the element that closed last.  Before an element of the top level has
// closed the type is opaque: a load without a holder ignores text there
// unless a leading declaration holds it, but such text only becomes a node
// when a tag follows it, and every tag that can follow it there makes the
// text refused either way.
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
  // Without a holder the library accepts a root element that is still open
  // at the end, when everything inside it is closed; below one that is an
  // error.  A load whose one report is of an element left open, with the
  // root element as its only node at the top level and never closed (the
  // holder is empty, its content's type was asked once), holds nothing a
  // load without holder could lose: it is loaded that way, which accepts
  // the open root and refuses an open element inside it.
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
