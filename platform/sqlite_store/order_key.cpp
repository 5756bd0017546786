/*
 * Builds sort keys from a name or a document's realName and compares them; a null name gives the
 * nameless default key, an empty one a named key.
 */
#include "order_key.h"

#include "document.h"

namespace pbstore {

order_key order_key_of_name(const char *name) {
  if (!name) return {};
  order_key key{false, name};
  for (char &c : key.folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

order_key order_key_of(mxml_node_t *top) {
  mxml_node_t *element = pbdoc::find(top, "realName");
  if (!element) return {};
  const auto name = pbdoc::text_of(element);
  return name ? order_key_of_name(name->c_str()) : order_key{};
}

bool may_precede(const order_key &a, const order_key &b) {
  if (a.nameless != b.nameless) return !a.nameless;
  // "Bob" and "bob" both fold to "bob", so either may precede.
  return a.nameless || a.folded <= b.folded;
}

}  // namespace pbstore
