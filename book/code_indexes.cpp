// The quickdial and vanity indexes of the selected book, and the store's
// free quickdial index.
//
// Both scans read every entry of the selected book, one document at a time,
// and enter the codes of its number elements into a fresh Lua set (key ->
// true).  The set is filled while a tree is held, so the scan runs
// protected.
#include <cstddef>
#include <cstring>
#include <cstdint>

#include <lua.hpp>
#include <mxml.h>

#include "book/book.h"
#include "entry/decimal.h"
#include "entry/load.h"
#include "lua/protected_call.h"
#include "selection/shared_selection.h"
#include "selection/books.h"
#include "store/phonebook.h"

namespace {

// The vanity code's first bytes that make its keypad form.
constexpr size_t vanity_digits = 8;
// Quickdial values from 1 to 2147483646 are entered: value - 1, taken as
// unsigned, is at most this.
constexpr uint32_t largest_quickdial_offset = 0x7ffffffd;

using code_enterer = void (*)(lua_State *L, mxml_node_t *number);

struct code_scan {
  int32_t book;
  code_enterer enter_codes;
  // The tree being scanned, released by the caller when the scan raised.
  mxml_node_t *held_tree;
};

// Enters key -> true into the set on top of the stack.
void enter_key(lua_State *L, const char *key, size_t length) {
  lua_pushlstring(L, key, length);  // set, key
  lua_pushboolean(L, 1);            // set, key, true
  lua_rawset(L, -3);                // set
}

void enter_quickdial(lua_State *L, mxml_node_t *number) {
  const char *text = mxmlElementGetAttr(number, "quickdial");
  if (!text) return;
  const uint32_t offset =
      static_cast<uint32_t>(parse_signed_decimal(text)) - 1u;
  if (offset <= largest_quickdial_offset) enter_key(L, text, std::strlen(text));
}

// One byte of a vanity code on the telephone keypad: digits stay, capital
// letters become their key; any other byte follows the general rule, which
// lowercase letters are not folded into.
char keypad_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return static_cast<char>(c);
  switch (c) {
    case 'S': return '7';
    case 'V': return '8';
    case 'Y': case 'Z': return '9';
    default: break;
  }
  const int digit = (static_cast<int>(c) - 65) / 3 + 50;
  return static_cast<char>(static_cast<unsigned char>(digit % 256));
}

void enter_vanity(lua_State *L, mxml_node_t *number) {
  const char *text = mxmlElementGetAttr(number, "vanity");
  if (!text || !*text) return;
  char digits[vanity_digits + 1];
  size_t length = 0;
  for (; length < vanity_digits && text[length]; ++length)
    digits[length] = keypad_digit(static_cast<unsigned char>(text[length]));
  digits[length] = '\0';
  enter_key(L, digits, length);
}

// The number elements from the first one on; past its siblings the search
// goes on among the following siblings of its ancestors below the top node.
void enter_codes_of_entry(lua_State *L, mxml_node_t *tree, code_enterer enter) {
  for (mxml_node_t *number = find_element(tree, "number"); number;
       number = mxmlFindElement(number, tree, "number", nullptr, nullptr,
                                MXML_NO_DESCEND))
    enter(L, number);
}

// Protected: creates the set and fills it.
int fill_code_set(lua_State *L, void *context) {
  code_scan &scan = *static_cast<code_scan *>(context);
  lua_createtable(L, 0, 0);  // set
  if (scan.book == internal_numbers_book) return 1;
  int32_t count = 0;
  if (pb_get_num_entries(scan.book, &count) != 0) return 1;
  for (int32_t index = 0; index < count; ++index) {
    char *document = nullptr;
    if (pb_read_entry(scan.book, index, &document) != 0) return 1;
    if (!document) continue;  // success without a document: unreadable
    mxml_node_t *tree = load_entry_document(document);
    pb_free_buffer(document);
    if (!tree) continue;
    scan.held_tree = tree;
    enter_codes_of_entry(L, tree, scan.enter_codes);
    scan.held_tree = nullptr;
    mxmlDelete(tree);
  }
  return 1;
}

void release_code_scan(void *context) {
  code_scan &scan = *static_cast<code_scan *>(context);
  if (scan.held_tree) mxmlDelete(scan.held_tree);
  scan.held_tree = nullptr;
}

const protected_work code_scan_work = {fill_code_set, release_code_scan};

int scan_selected_book(lua_State *L, code_enterer enter) {
  code_scan scan{read_selected_book(), enter, nullptr};
  return run_protected_read(L, code_scan_work, &scan, no_input, 1);
}

}  // namespace

int get_all_quickdials(lua_State *L) { return scan_selected_book(L, enter_quickdial); }

int get_all_vanity_codes(lua_State *L) { return scan_selected_book(L, enter_vanity); }

int find_free_quickdial(lua_State *L) {
  // Preset so that nothing undefined reaches Lua should the store report
  // success without writing.
  int32_t index = -1;
  const int32_t result = pb_get_free_quickdial_index(0, &index);
  lua_pushinteger(L, result == 0 ? index : -1);
  return 1;
}
