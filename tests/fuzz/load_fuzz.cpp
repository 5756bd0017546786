// Fuzz target: the module's loading procedure alone, over arbitrary texts
// in buffers of their exact size (the sanitizer build's instrumented XML
// library sees any read past the end).  For every text the load must
// neither read past it nor leak, and it must give what Mini-XML's own load
// without a top node gives: the same tree when that load reports nothing,
// nothing when it reports an error (one difference is kept, see below).  That reference load leaks on some
// texts (the library loses nodes it made without a parent); only it runs
// with the leak check off.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mxml.h>
#include <sanitizer/lsan_interface.h>

#include "entry/load.h"
#include "entry/safe_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool reference_error = false;
void note_reference_error(const char *) { reference_error = true; }

// The library's text of a tree, for comparison; null for no tree.
char *saved(mxml_node_t *tree) {
  return tree ? mxmlSaveAllocString(tree, MXML_NO_CALLBACK) : nullptr;
}

// The one difference the module keeps: the library's own load lets an end
// tag of the same name close a leading processing instruction or
// declaration, and the nodes after it then have no parent (some are lost);
// the module refuses such a text.
// The library drops UTF-8 byte order marks wherever they stand, in tags too.
bool closes_its_leading_declaration(mxml_node_t *reference, const char *text) {
  const char *name = mxmlGetElement(reference);
  if (!name || (name[0] != '?' && name[0] != '!')) return false;
  std::string read(text);
  for (size_t mark; (mark = read.find("\xef\xbb\xbf")) != std::string::npos;) read.erase(mark, 3);
  return read.find(std::string("</") + name) != std::string::npos;
}

[[noreturn]] void fail(const char *what, const char *text) {
  std::fprintf(stderr, "%s for the text: %s\n", what, text);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (std::memchr(data, 0, size)) return -1;  // documents are C text
  char *text = static_cast<char *>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = '\0';

  mxml_node_t *tree = load_entry_document(text);
  char *ours = saved(tree);
  mxmlDelete(tree);

  if (is_safe_to_load(text)) {
    mxmlSetErrorCallback(note_reference_error);
    reference_error = false;
    __lsan_disable();
    mxml_node_t *reference = mxmlLoadString(nullptr, text, entry_type_cb);
    __lsan_enable();
    if (reference_error ||
        (reference && !ours && closes_its_leading_declaration(reference, text))) {
      mxmlDelete(reference);
      reference = nullptr;
    }
    char *expected = saved(reference);
    mxmlDelete(reference);
    if ((ours == nullptr) != (expected == nullptr))
      fail(ours ? "loaded where the library refuses" : "refused where the library loads", text);
    if (ours && std::strcmp(ours, expected) != 0) fail("a different tree", text);
    std::free(expected);
  } else if (ours) {
    fail("an unsafe text was loaded", text);
  }
  std::free(ours);
  std::free(text);
  return 0;
}
