#include "document.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace pbdoc {

const char new_entry_document[] =
    "<contact><category>0</category><person><realName></realName></person>"
    "<telephony nid=\"1\"></telephony><services nid=\"1\"></services></contact>";

namespace {

// The error callback is per thread; the flag tells one load that the XML
// library complained, also when it still returned a tree.
thread_local bool load_reported_error = false;
void note_error(const char *) { load_reported_error = true; }

// Notes the library's reports while it lives, then puts the library's
// default back (there is no getter): a host that unloads the store must not
// have later loads call into it.
struct noted_errors {
  noted_errors() {
    load_reported_error = false;
    mxmlSetErrorCallback(note_error);
  }
  ~noted_errors() { mxmlSetErrorCallback(nullptr); }
  noted_errors(const noted_errors &) = delete;
  noted_errors &operator=(const noted_errors &) = delete;
};

bool is_declaration(const char *name) { return name && (name[0] == '?' || name[0] == '!'); }

bool is_element_named(mxml_node_t *node, const char *name) {
  if (mxmlGetType(node) != MXML_ELEMENT) return false;
  const char *element = mxmlGetElement(node);
  return element && std::strcmp(element, name) == 0;
}

std::string decimal(int64_t value) { return std::to_string(value); }

// A sub-element id as the readers take it: unsigned decimal.
std::optional<uint32_t> parse_sub_id(const char *text) {
  if (!text || *text < '0' || *text > '9') return std::nullopt;
  char *end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

void assign_in(mxml_node_t *container, const char *child_name) {
  constexpr uint32_t last_valid = 2147483646;  // the readers' largest nid
  std::set<uint32_t> taken;
  bool missing = false;
  for (mxml_node_t *child = mxmlGetFirstChild(container); child; child = mxmlGetNextSibling(child)) {
    if (!is_element_named(child, child_name)) continue;
    const char *id = mxmlElementGetAttr(child, "id");
    if (!id) {
      missing = true;
    } else if (auto value = parse_sub_id(id)) {
      taken.insert(*value);
    }
  }
  if (!missing) return;
  uint32_t next = 1;
  if (const char *nid = mxmlElementGetAttr(container, "nid")) {
    char *end = nullptr;
    const long value = std::strtol(nid, &end, 10);
    if (end != nid && value >= 1 && value <= static_cast<long>(last_valid)) {
      next = static_cast<uint32_t>(value);
    } else {
      // An unusable counter: start past every id in use.
      next = taken.empty() ? 1 : *taken.rbegin() + 1;
    }
  }
  for (mxml_node_t *child = mxmlGetFirstChild(container); child; child = mxmlGetNextSibling(child)) {
    if (!is_element_named(child, child_name) || mxmlElementGetAttr(child, "id")) continue;
    while (taken.count(next)) ++next;
    if (next > last_valid) break;  // the counter is spent; the rest keep no id
    mxmlElementSetAttr(child, "id", decimal(next).c_str());
    taken.insert(next);
    ++next;
  }
  mxmlElementSetAttr(container, "nid", decimal(next).c_str());
}

// Valid UTF-8 without control characters other than tab, newline and
// carriage return: what the module's loader accepts.
bool is_clean_utf8(const unsigned char *p) {
  while (*p) {
    const unsigned char c = *p;
    size_t extra;
    uint32_t code;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, code = c & 0x1fu;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, code = c & 0x0fu;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, code = c & 0x07u;
    } else {
      return false;
    }
    for (size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3fu);
    }
    static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      return false;
    p += extra + 1;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The structure the XML library lets pass unchecked: every element closed
// by its own tag, one root element, no text outside it.
bool is_well_formed(const char *text) {
  if (!is_clean_utf8(reinterpret_cast<const unsigned char *>(text))) return false;
  const std::string_view all(text);
  std::vector<std::string_view> open;
  int roots = 0;
  size_t at = 0;
  const auto skip_past = [&](std::string_view end) {
    const size_t found = all.find(end, at);
    if (found == std::string_view::npos) return false;
    at = found + end.size();
    return true;
  };
  while (at < all.size()) {
    if (all[at] != '<') {
      if (open.empty() && !is_blank(all[at])) return false;
      ++at;
      continue;
    }
    const std::string_view rest = all.substr(at);
    if (rest.starts_with("<!--")) {
      if (!skip_past("-->")) return false;
    } else if (rest.starts_with("<![CDATA[")) {
      if (open.empty() || !skip_past("]]>")) return false;
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      if (!skip_past(">")) return false;
    } else if (rest.starts_with("</")) {
      const size_t end = all.find('>', at);
      if (end == std::string_view::npos) return false;
      std::string_view name = all.substr(at + 2, end - at - 2);
      while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
      if (open.empty() || open.back() != name) return false;
      open.pop_back();
      at = end + 1;
    } else {
      size_t end = at + 1;
      while (end < all.size() && !is_blank(all[end]) && all[end] != '/' && all[end] != '>') ++end;
      const std::string_view name = all.substr(at + 1, end - at - 1);
      if (name.empty()) return false;
      // Attributes: name="value" or name='value', separated by blanks.
      bool empty_element = false;
      for (;;) {
        const size_t before = end;
        while (end < all.size() && is_blank(all[end])) ++end;
        if (end >= all.size()) return false;
        if (all[end] == '>') break;
        if (all[end] == '/') {
          if (end + 1 >= all.size() || all[end + 1] != '>') return false;
          empty_element = true;
          ++end;
          break;
        }
        if (end == before) return false;  // no blank before the attribute
        const size_t name_start = end;
        while (end < all.size() && !is_blank(all[end]) && all[end] != '=' && all[end] != '>' &&
               all[end] != '/')
          ++end;
        if (end == name_start) return false;
        while (end < all.size() && is_blank(all[end])) ++end;
        if (end >= all.size() || all[end] != '=') return false;
        ++end;
        while (end < all.size() && is_blank(all[end])) ++end;
        if (end >= all.size() || (all[end] != '"' && all[end] != '\'')) return false;
        const size_t close = all.find(all[end], end + 1);
        if (close == std::string_view::npos) return false;
        if (all.substr(end + 1, close - end - 1).find('<') != std::string_view::npos) return false;
        end = close + 1;
      }
      if (open.empty() && ++roots > 1) return false;
      if (!empty_element) open.push_back(name);
      at = end + 1;
    }
  }
  return open.empty() && roots == 1;
}

// The XML library leaks the document element when that element opens the
// text and its own attributes fail to load (an unknown entity, a name given
// twice): nothing owns it yet.  So such a start tag is loaded on its own
// first, inside an element that owns it.  The text is well formed.
bool root_attributes_load(const char *text) {
  if (text[0] != '<' || text[1] == '?' || text[1] == '!') return true;
  size_t end = 1;
  bool has_attributes = false;
  for (char quote = 0; text[end] && (quote || text[end] != '>'); ++end) {
    if (quote) {
      if (text[end] == quote) quote = 0;
    } else if (text[end] == '"' || text[end] == '\'') {
      quote = text[end];
      has_attributes = true;
    }
  }
  if (!has_attributes) return true;
  if (text[end - 1] == '/') --end;
  const std::string probe = "<p>" + std::string(text, end) + "/></p>";
  const noted_errors noting;
  tree holder(mxmlLoadString(nullptr, probe.c_str(), MXML_OPAQUE_CALLBACK));
  return holder && !load_reported_error;
}

}  // namespace

bool is_loadable(const char *text) { return text && is_well_formed(text); }

tree parse(const char *text) {
  if (!text || !is_well_formed(text)) return nullptr;
  if (!root_attributes_load(text)) return nullptr;
  const noted_errors noting;
  tree top(mxmlLoadString(nullptr, text, MXML_OPAQUE_CALLBACK));
  if (load_reported_error || !top || mxmlGetType(top.get()) != MXML_ELEMENT) return nullptr;
  return top;
}

char *serialize_to_buffer(mxml_node_t *top) {
  // No line breaks between attributes; the wrap margin is per thread and
  // has no getter, so it goes back to the library's default afterwards.
  mxmlSetWrapMargin(0);
  char *text = mxmlSaveAllocString(top, MXML_NO_CALLBACK);
  mxmlSetWrapMargin(72);
  return text;
}

std::string serialize(mxml_node_t *top) {
  char *buffer = serialize_to_buffer(top);
  if (!buffer) throw std::runtime_error("cannot serialise an entry document");
  std::string text(buffer);
  std::free(buffer);
  return text;
}

mxml_node_t *find(mxml_node_t *top, const char *name) {
  return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}

mxml_node_t *root_element(mxml_node_t *top) {
  if (!is_declaration(mxmlGetElement(top))) return top;
  for (mxml_node_t *child = mxmlGetFirstChild(top); child; child = mxmlGetNextSibling(child))
    if (mxmlGetType(child) == MXML_ELEMENT && !is_declaration(mxmlGetElement(child))) return child;
  return top;
}

mxml_node_t *find_or_add(mxml_node_t *top, mxml_node_t *parent, const char *name) {
  if (mxml_node_t *found = find(top, name)) return found;
  mxml_node_t *made = mxmlNewElement(parent, name);
  if (!made) throw std::bad_alloc();
  return made;
}

std::optional<std::string> text_of(mxml_node_t *element) {
  mxml_node_t *child = mxmlGetFirstChild(element);
  if (!child || mxmlGetType(child) != MXML_OPAQUE) return std::nullopt;
  const char *text = mxmlGetOpaque(child);
  if (!text) return std::nullopt;
  return std::string(text);
}

void set_text(mxml_node_t *element, const std::string &text) {
  while (mxml_node_t *child = mxmlGetFirstChild(element)) mxmlDelete(child);
  if (!text.empty() && !mxmlNewOpaque(element, text.c_str())) throw std::bad_alloc();
}

void set_integer(mxml_node_t *element, int32_t value) { set_text(element, decimal(value)); }

void assign_sub_ids(mxml_node_t *top) {
  static const char *const pairs[][2] = {{"telephony", "number"}, {"services", "email"}};
  for (const auto &pair : pairs) {
    for (mxml_node_t *container = find(top, pair[0]); container;
         container = mxmlFindElement(container, top, pair[0], nullptr, nullptr, MXML_DESCEND))
      assign_in(container, pair[1]);
  }
}

void set_unique_id(mxml_node_t *top, uint32_t uid) {
  // Written signed, as 32-bit readers on every platform take it back.
  set_integer(find_or_add(top, root_element(top), "uniqueid"), static_cast<int32_t>(uid));
}

void set_mod_time(mxml_node_t *top, int32_t seconds) {
  set_integer(find_or_add(top, root_element(top), "mod_time"), seconds);
}

std::optional<uint32_t> unique_id_of(mxml_node_t *top) {
  mxml_node_t *element = find(top, "uniqueid");
  if (!element) return std::nullopt;
  auto text = text_of(element);
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text->find_last_not_of(" \t\r\n");
  return parse_uid_text(text->substr(first, last - first + 1).c_str());
}

std::optional<uint32_t> parse_uid_text(const char *text) {
  if (!text) return std::nullopt;
  const bool negative = *text == '-';
  const char *digits = negative ? text + 1 : text;
  const size_t length = std::strlen(digits);
  if (length == 0) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
    if (value > UINT32_MAX) return std::nullopt;  // leading zeros may come first
  }
  if (negative) {
    if (value > 2147483648u) return std::nullopt;
    return static_cast<uint32_t>((UINT64_C(1) << 32) - value);
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace pbdoc
