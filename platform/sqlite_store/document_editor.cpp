/*
 * Edits an entry's tree and, beside it, the text serialized from that tree, so that a small change
 * need not serialize the whole document again. Each edit first finds its element in the text by
 * its position among the elements, splices the text there, then changes the tree. If the place
 * cannot be found, the text is given up: later edits touch the tree alone and the final text is
 * serialized from it.
 */
#include "document_editor.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace pbdoc {
namespace {

// The number of elements before element in document order, top first.
bool ordinal_of(mxml_node_t *top, mxml_node_t *element, size_t *ordinal) {
  size_t count = 0;
  for (mxml_node_t *node = top; node; node = mxmlWalkNext(node, top, MXML_DESCEND)) {
    if (node == element) {
      *ordinal = count;
      return true;
    }
    // Text nodes are walked but not counted, since locate counts markup only. In <a><b>x</b><c
    // /></a> the ordinals are a 0, b 1, c 2.
    if (mxmlGetType(node) == MXML_ELEMENT) ++count;
  }
  return false;
}

// What serialize writes for a node: the element of a declaration, comment
// or CDATA section is one piece of markup without an end tag.
enum class markup { start_tag, empty_tag, end_tag, tagless_element, unreadable };

// The markup at text[at] (a '<'), and in past where it ends.  Text and
// attribute values hold '<' and '>' only as entities.
markup read_markup(const std::string &text, size_t at, size_t *past) {
  // Leaves *past unset when the end is missing, so callers test for unreadable before they move
  // on.
  const auto skip_past = [&](const char *end) {
    const size_t found = text.find(end, at);
    if (found == std::string::npos) return markup::unreadable;
    *past = found + std::strlen(end);
    return markup::tagless_element;
  };
  // The longer openings come first: "<!" matches comments and CDATA sections too, and would end
  // them at the first '>' inside.
  if (text.compare(at, 4, "<!--") == 0) return skip_past("-->");
  if (text.compare(at, 9, "<![CDATA[") == 0) return skip_past("]]>");
  if (text.compare(at, 2, "<?") == 0) return skip_past("?>");
  if (text.compare(at, 2, "<!") == 0) return skip_past(">");
  const size_t close = text.find('>', at);
  if (close == std::string::npos) return markup::unreadable;
  *past = close + 1;
  if (text[at + 1] == '/') return markup::end_tag;
  return text[close - 1] == '/' ? markup::empty_tag : markup::start_tag;
}

// The end tag that closes the element whose start tag ends at from.
bool find_end_tag(const std::string &text, size_t from, element_span *span) {
  // The element itself is already open. After <a> in <a><b>x</b></a> the depth goes 2 at <b>, 1 at
  // </b> and 0 at </a>, whose place is taken.
  int depth = 1;
  for (size_t at = text.find('<', from); at != std::string::npos; at = text.find('<', at)) {
    size_t past = 0;
    const markup kind = read_markup(text, at, &past);
    if (kind == markup::unreadable) return false;
    if (kind == markup::start_tag) ++depth;
    if (kind == markup::end_tag && --depth == 0) {
      span->close_begin = at;
      span->close_end = past;
      return true;
    }
    at = past;
  }
  return false;
}

bool names_element(const std::string &text, size_t at, const char *name) {
  const size_t length = std::strlen(name);
  if (text.compare(at + 1, length, name) != 0) return false;
  // The name must end here, or "num" would match <number>. At the very end of the text this reads
  // the string's terminating null, which matches nothing.
  const char next = text[at + 1 + length];
  return next == ' ' || next == '>' || next == '/';
}

// Whether the element holds exactly this text (no children for "").
bool holds_text(mxml_node_t *element, const std::string &text) {
  mxml_node_t *child = mxmlGetFirstChild(element);
  if (text.empty()) return !child;
  if (!child || mxmlGetNextSibling(child) || mxmlGetType(child) != MXML_OPAQUE) return false;
  const char *value = mxmlGetOpaque(child);
  return value && text == value;
}

std::string end_tag(mxml_node_t *element) {
  return std::string("</") + mxmlGetElement(element) + ">";
}

// An element's single tag "<name ... />" becomes a start tag followed by
// content and an end tag.
void open_up(std::string &text, const element_span &span, const std::string &content,
             mxml_node_t *element) {
  // Cuts exactly the " />" that locate has checked for: <email /> with content x becomes
  // <email>x</email>.
  text.replace(span.open_end - 3, 3, ">" + content + end_tag(element));
}

// An element's content and end tag go: its start tag becomes "<name ... />".
void close_down(std::string &text, const element_span &span) {
  // Starts at the start tag's own '>', so attributes stay: <email id="1">x</email> becomes <email
  // id="1" />. The element must have an end tag.
  text.replace(span.open_end - 1, span.close_end - (span.open_end - 1), " />");
}

}  // namespace

bool locate(const std::string &text, mxml_node_t *top, mxml_node_t *element,
            element_span *span) {
  size_t ordinal = 0;
  if (mxmlGetType(element) != MXML_ELEMENT || !ordinal_of(top, element, &ordinal)) return false;
  size_t count = 0;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    size_t past = 0;
    const markup kind = read_markup(text, at, &past);
    if (kind == markup::unreadable) return false;
    // End tags use up no ordinal, as the tree has one node for both tags. The name is then
    // compared as a check that text and tree still agree.
    if (kind != markup::end_tag && count++ == ordinal) {
      if (kind == markup::tagless_element || !names_element(text, at, mxmlGetElement(element)))
        return false;
      span->open_begin = at;
      span->open_end = past;
      if (kind == markup::start_tag) return find_end_tag(text, past, span);
      // A single tag has no content, so both close positions fall on its end. Any ending other
      // than " />" is turned down because open_up removes three characters.
      span->close_begin = span->close_end = past;
      return text.compare(past - 3, 3, " />") == 0;
    }
    at = past;
  }
  return false;
}

std::string escaped(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source, so the '&' of an entity just written is not escaped again. Escaping
  // '<' and '>' also keeps read_markup from taking content for tags.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Without a serialized text the editor starts out of step, and text_buffer serializes the tree.
editor::editor(mxml_node_t *top, const char *serialized)
    : top_(top), in_step_(serialized != nullptr) {
  if (serialized) text_ = serialized;
}

mxml_node_t *editor::find_or_add(mxml_node_t *within, mxml_node_t *parent, const char *name) {
  // The search covers all of within, while a new element goes last in parent; finding one leaves
  // changed_ alone.
  if (mxml_node_t *found = find(within, name)) return found;
  changed_ = true;
  element_span span{};
  if (in_step_ && locate(text_, top_, parent, &span)) {
    const std::string tag = std::string("<") + name + " />";
    if (span.empty())
      open_up(text_, span, tag, parent);
    else
      text_.insert(span.close_begin, tag);
  } else {
    in_step_ = false;
  }
  mxml_node_t *made = mxmlNewElement(parent, name);
  if (!made) throw std::bad_alloc();
  return made;
}

void editor::set_text(mxml_node_t *element, const std::string &text) {
  // Writing the text already there is no change, so changed_ and the serialized text stay as they
  // are.
  if (holds_text(element, text)) return;
  changed_ = true;
  element_span span{};
  if (in_step_ && locate(text_, top_, element, &span)) {
    if (text.empty())
      close_down(text_, span);
    else if (span.empty())
      open_up(text_, span, escaped(text), element);
    else
      text_.replace(span.open_end, span.close_begin - span.open_end, escaped(text));
  } else {
    in_step_ = false;
  }
  // The qualifier picks the free function that edits the tree; without it this method would call
  // itself.
  pbdoc::set_text(element, text);
}

void editor::set_integer(mxml_node_t *element, int32_t value) {
  set_text(element, std::to_string(value));
}

void editor::remove(mxml_node_t *element) {
  changed_ = true;
  mxml_node_t *parent = mxmlGetParent(element);
  // Text nodes count as siblings here, so an element beside text is not an only child.
  const bool only_child = parent && mxmlGetFirstChild(parent) == element &&
                          !mxmlGetNextSibling(element);
  element_span span{};
  // A parent left without children is written as one tag.
  mxml_node_t *rewritten = only_child ? parent : element;
  // Must come before mxmlDelete, which frees the element that is being located. Removing the sole
  // number from <telephony nid="2"><number>5</number></telephony> leaves <telephony nid="2" />.
  if (in_step_ && parent && locate(text_, top_, rewritten, &span)) {
    if (only_child)
      close_down(text_, span);
    else
      text_.erase(span.open_begin, span.close_end - span.open_begin);
  } else {
    in_step_ = false;
  }
  mxmlDelete(element);
}

char *editor::text_buffer() const {
  if (!in_step_) return serialize_to_buffer(top_);
  // Allocated with malloc to match serialize_to_buffer, so the caller releases either result with
  // free and checks either for null.
  char *buffer = static_cast<char *>(std::malloc(text_.size() + 1));
  if (buffer) std::memcpy(buffer, text_.c_str(), text_.size() + 1);
  return buffer;
}

}  // namespace pbdoc
