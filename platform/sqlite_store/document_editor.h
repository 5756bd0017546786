// Editing an entry document's tree and its text together.
//
// A setter changes one or two elements of a document and must hand back
// the whole text.  When the text it was handed is exactly what serialize
// makes of the tree (the text a setter before it returned), the editor
// applies each change to that text as well, at the place where the
// element's tags stand, so the new text comes without serialising the tree
// again; the result is byte for byte what serialize would give.  A text of
// any other origin, or an element the editor cannot place, makes it fall
// back to serialising the tree once at the end.  An edit that leaves an
// element as it was is no change: a setter whose edits change nothing hands
// back the text it got.
#ifndef PB_DOCUMENT_EDITOR_H
#define PB_DOCUMENT_EDITOR_H

#include <cstdint>
#include <string>

#include "document.h"

namespace pbdoc {

class editor {
 public:
  // serialized: the text of top when it is exactly serialize(top), else
  // null.  The editor copies it.
  editor(mxml_node_t *top, const char *serialized);

  mxml_node_t *top() const { return top_; }

  // As pbdoc's functions of the same names (document.h).
  mxml_node_t *find_or_add(mxml_node_t *within, mxml_node_t *parent, const char *name);
  void set_text(mxml_node_t *element, const std::string &text);
  void set_integer(mxml_node_t *element, int32_t value);
  // Removes the element and everything below it.
  void remove(mxml_node_t *element);

  bool changed() const { return changed_; }
  // The text of the edited tree, a buffer of the system allocator (free
  // releases it); null when serialising fails.
  char *text_buffer() const;

 private:
  mxml_node_t *top_;
  bool changed_ = false;
  bool in_step_;      // text_ is serialize(top_)
  std::string text_;
};

// Where the element's tags stand in text, the text serialize made of top:
// [open_begin, open_end) is the start tag, [close_begin, close_end) the end
// tag; an element without children is one tag "<name ... />", and then
// close_begin == close_end == open_end.  False when the element is not an
// element with tags of its own (a declaration, a comment) or cannot be found.
struct element_span {
  size_t open_begin, open_end, close_begin, close_end;
  bool empty() const { return close_begin == open_end && close_end == open_end; }
};
bool locate(const std::string &text, mxml_node_t *top, mxml_node_t *element,
            element_span *span);

// Text as serialize writes it inside an element: & < > " as entities.
std::string escaped(const std::string &text);

}  // namespace pbdoc

#endif
