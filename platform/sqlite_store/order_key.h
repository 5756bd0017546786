// The name order the store keeps every book in: the order of the module's
// sorted list by name.  Entries with a name come first, ordered by their
// names as strcasecmp compares them (ASCII letters without regard to case,
// every other byte by its value); the entries without a name follow.
// Entries with equal keys keep the order in which they took their place.
//
// An entry's name is the text of the first realName element of its
// document (in document order), when that element's first child is text;
// anything else leaves the entry without a name, as the sorted list treats
// it.
#ifndef PB_ORDER_KEY_H
#define PB_ORDER_KEY_H

#include <string>

#include <mxml.h>

namespace pbstore {

// The key as the database orders it: `nameless`, then `folded` compared
// byte by byte (SQLite's binary collation), a shorter text before a longer
// one that it starts.  Folding the ASCII capitals to small letters makes
// that comparison the one strcasecmp makes.
struct order_key {
  bool nameless = true;
  std::string folded;
  bool operator==(const order_key &) const = default;
};

order_key order_key_of_name(const char *name);
order_key order_key_of(mxml_node_t *top);
// True when an entry with key `a` may stand before one with key `b`.
bool may_precede(const order_key &a, const order_key &b);

}  // namespace pbstore

#endif
