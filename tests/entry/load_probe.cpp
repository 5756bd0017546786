/*
 * Shadows mxmlLoadString and passes its arguments on unchanged, so a load behaves as it would
 * without the probe. The noted encodings sit in one list until reset().
 */
#include "tests/entry/load_probe.h"

#include <dlfcn.h>

#include <mxml.h>

#include "platform/mxml_encoding/mxml_encoding.h"

namespace {

std::vector<int> &seen() {
  static std::vector<int> encodings;
  return encodings;
}

using load_string_function = mxml_node_t *(*)(mxml_node_t *, const char *,
                                              mxml_load_cb_t);

load_string_function library_load_string() {
  // RTLD_NEXT looks past this binary's own definition; calling mxmlLoadString by name here would
  // recurse.
  static const auto function = reinterpret_cast<load_string_function>(
      dlsym(RTLD_NEXT, "mxmlLoadString"));
  return function;
}

}  // namespace

namespace load_probe {
void reset() { seen().clear(); }
std::vector<int> encodings() { return seen(); }
}  // namespace load_probe

extern "C" mxml_node_t *mxmlLoadString(mxml_node_t *top, const char *s,
                                       mxml_load_cb_t cb) {
  seen().push_back(mxmlGetInputEncoding());
  return library_load_string()(top, s, cb);
}
