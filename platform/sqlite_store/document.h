// Editing entry documents: the XML text of one entry, loaded with
// Mini-XML into a tree in which every element's text is one opaque value
// (so that the text comes back exactly as it was, spacing included).
// Nothing here touches the database.
#ifndef PB_DOCUMENT_H
#define PB_DOCUMENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <mxml.h>

namespace pbdoc {

struct tree_deleter {
  void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};
using tree = std::unique_ptr<mxml_node_t, tree_deleter>;

// The text of a new entry: the containers of numbers and e-mail
// addresses are there, so that new ones have a place.
extern const char new_entry_document[];

// The tree of the text, or null when the text does not parse (malformed
// XML, an error reported while loading, or no element at the top).
tree parse(const char *text);

// True when the text, one that serialize made from a tree that parse
// made, parses again: the checks parse makes before the XML library loads
// the text (the library loads what it saves).
bool is_loadable(const char *text);

// The text of the tree; a buffer of the system allocator (free releases
// it), or null when saving fails.
char *serialize_to_buffer(mxml_node_t *top);
// The same as a string; throws std::runtime_error when saving fails.
std::string serialize(mxml_node_t *top);

// The first element named name below top (top itself never matches).
mxml_node_t *find(mxml_node_t *top, const char *name);
// The element that new top-level elements go into: the document element,
// past an XML declaration when there is one.
mxml_node_t *root_element(mxml_node_t *top);
// The first element named name below top, or a new one made as the last
// child of parent.
mxml_node_t *find_or_add(mxml_node_t *top, mxml_node_t *parent, const char *name);

// The element's text (its first child's), or nothing when it has none.
std::optional<std::string> text_of(mxml_node_t *element);
// Replaces all children of the element by the text (none for "").
void set_text(mxml_node_t *element, const std::string &text);
void set_integer(mxml_node_t *element, int32_t value);

// Gives every number under a telephony element and every email under a
// services element that has no "id" the container's "nid" (1 when
// missing; ids already taken in the container are skipped) and advances
// "nid" past it.  Existing ids stay.
void assign_sub_ids(mxml_node_t *top);

// The entry's uniqueid and mod_time elements, made when missing.
void set_unique_id(mxml_node_t *top, uint32_t uid);
void set_mod_time(mxml_node_t *top, int32_t seconds);

// The unique id in the document's uniqueid element (surrounding blanks
// allowed), or nothing.
std::optional<uint32_t> unique_id_of(mxml_node_t *top);

// Uid text: the decimal text of a 32-bit value, signed ("-1") or unsigned
// ("4294967295"): an optional minus sign, then 1 to 10 digits, nothing
// else.  Anything else gives nothing.
std::optional<uint32_t> parse_uid_text(const char *text);

}  // namespace pbdoc

#endif
