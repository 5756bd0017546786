// read_book and read_internal_numbers_book.
//
// A read works in one of two modes.  Direct mode converts every entry as it
// is read and can stop early at the entry limit.  Sorted mode parks every
// entry in the sorted entry list and converts the list at the end (the
// drain).  Store documents are given back right after loading; trees are
// released after their conversion, by the test service filter, or by the
// sorted list.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>
#include <mxml.h>

#include "book/book.h"
#include "book/sortlist.h"
#include "entry/entry_table.h"
#include "entry/load.h"
#include "lua/arguments.h"
#include "lua/protected_call.h"
#include "selection/book_argument.h"
#include "store/books.h"
#include "store/phonebook.h"

#ifndef PBL_TEST_SERVICE_DOMAIN
#error "PBL_TEST_SERVICE_DOMAIN must name the test service domain"
#endif

namespace {

// The built-in test service: entries whose first number is one of these
// are left out of read_book.
const char *const test_service_addresses[] = {
    "100@" PBL_TEST_SERVICE_DOMAIN, "150@" PBL_TEST_SERVICE_DOMAIN,
    "200@" PBL_TEST_SERVICE_DOMAIN, "250@" PBL_TEST_SERVICE_DOMAIN};

// A __gc metamethod can run at any allocation of a read, also while the
// drain converts a tree of the sorted list, and it can call a read again.
// That read would clear the process-wide list under the first one's feet;
// instead, a read started while another is in progress returns an empty
// table and touches neither the list nor the store.
bool read_in_progress = false;

// A parked entry in the order of loading, with its place in the result.
struct parked_entry {
  sortlist_node *node;
  int position;
};

// What one read needs, shared with its protected part.
struct book_read {
  int32_t book;
  int32_t limit;
  int32_t sort_mode;
  bool sorted;
  bool merge_internal_numbers;
  bool filter_test_service;
  int32_t count;
  int position;
  // The tree being converted in direct mode, released by the caller when
  // the conversion raised.
  mxml_node_t *held_tree;
  field_keys keys;
  table_shapes shapes;
  // Entries of the first book read: where the second book's entries start
  // in the order of loading.
  uint32_t first_book_entries;
  uint32_t entries_read;
  // The drain's table of parked entries in the order of loading, released
  // with the read.
  parked_entry *parked;
};

bool is_test_service_entry(mxml_node_t *tree) {
  mxml_node_t *number = find_element(tree, "number");
  const char *text = number ? mxmlGetOpaque(number) : nullptr;
  if (!text) return false;
  for (const char *address : test_service_addresses)
    if (std::strcmp(text, address) == 0) return true;
  return false;
}

enum class book_outcome { done, stop, failed };

// Reads the entries of one book into the result table on top of the stack
// (direct mode) or into the sorted list.  done: every index was read;
// stop: the entry limit was reached; failed: a store call failed.
book_outcome read_one_book(lua_State *L, book_read &read, int32_t book) {
  int32_t count = 0;
  if (pb_get_num_entries(book, &count) != 0) return book_outcome::failed;
  const uint32_t entries = static_cast<uint32_t>(count);
  if (book == read.book) read.first_book_entries = entries;
  read.entries_read = book == read.book ? entries : read.first_book_entries + entries;
  for (uint32_t index = 0; index < entries; ++index) {
    const int32_t entry_index = static_cast<int32_t>(index);
    char *document = nullptr;
    if (pb_read_entry(book, entry_index, &document) != 0)
      return book_outcome::failed;
    if (!document) continue;  // success without a document: unreadable
    mxml_node_t *tree = load_entry_document(document);
    pb_free_buffer(document);
    if (!tree) continue;
    if (read.filter_test_service && is_test_service_entry(tree)) {
      mxmlDelete(tree);
      continue;
    }
    if (read.sorted) {
      addsorted(tree, read.sort_mode, read.limit, &read.count, entry_index,
                book);
      continue;
    }
    read.held_tree = tree;
    add_entry_to_list(L, tree, entry_index, read.position, book, read.keys);
    read.held_tree = nullptr;
    mxmlDelete(tree);
    ++read.position;
    if (read.limit != 0 && read.position - 1 >= read.limit)
      return book_outcome::stop;
  }
  return book_outcome::done;
}

// Converts the sorted list from the head into the result table.  The head
// is converted while the list still owns it, so that a Lua error leaves
// every remaining tree to clear_sortlist.
void drain_from_head(lua_State *L, book_read &read) {
  while (sortlist) {
    add_entry_to_list(L, sortlist->tree, sortlist->entry_index, read.position,
                      sortlist->book_id, read.keys);
    ++read.position;
    release_sortlist_head();
  }
}

// The place of a parked entry in the order of loading: the first book's
// entries by index, then the second's.
uint32_t load_order_of(const book_read &read, const sortlist_node *node) {
  const auto index = static_cast<uint32_t>(node->entry_index);
  return node->book_id == read.book ? index : read.first_book_entries + index;
}

// Fills read.parked with the list's nodes in the order they were loaded,
// each with its place in the result; false when a node does not fit (then
// the list drains from the head).
bool sort_parked_by_load_order(book_read &read) {
  read.parked = static_cast<parked_entry *>(
      std::calloc(read.entries_read, sizeof(parked_entry)));
  if (!read.parked) return false;
  int position = read.position;
  for (sortlist_node *node = sortlist; node; node = node->next, ++position) {
    const uint32_t slot = load_order_of(read, node);
    if (node->entry_index < 0 || slot >= read.entries_read || read.parked[slot].node)
      return false;
    read.parked[slot] = {node, position};
  }
  return position - read.position == read.count;
}

// Converts a long list in the order its trees were loaded: they lie in
// memory in that order, so the conversion reads memory forward instead of
// jumping from tree to tree in sort order, which costs a cache miss at
// almost every step once the trees no longer fit in the caches.  Each entry
// table goes to its place in sort order; the places are first taken in
// order by placeholders, so that the result is laid out exactly as one
// filled in sort order.  A converted tree is released at once and its node
// keeps a null tree, which clear_sortlist then frees.
void drain_in_load_order(lua_State *L, book_read &read) {
  const int first = read.position;
  const int end = first + read.count;
  for (int position = first; position < end; ++position) {
    lua_pushboolean(L, 0);  // result, placeholder
    lua_rawseti(L, -2, position);
  }
  for (uint32_t slot = 0; slot < read.entries_read; ++slot) {
    const parked_entry &entry = read.parked[slot];
    if (!entry.node) continue;
    add_entry_to_list(L, entry.node->tree, entry.node->entry_index, entry.position,
                      entry.node->book_id, read.keys);
    mxmlDelete(entry.node->tree);
    entry.node->tree = nullptr;
  }
  read.position = end;
}

// A list that holds most of the entries read drains in the order of
// loading; a short one (a small limit) from the head.
void drain_sortlist(lua_State *L, book_read &read) {
  const bool long_list = static_cast<uint64_t>(read.count) * 2 >= read.entries_read;
  if (long_list && sort_parked_by_load_order(read))
    drain_in_load_order(L, read);
  else
    drain_from_head(L, read);
}

// Protected: starts from an empty sorted list, creates the result table,
// reads and drains.
int read_into_result(lua_State *L, void *context) {
  book_read &read = *static_cast<book_read *>(context);
  clear_sortlist();
  read_in_progress = true;
  read.keys = push_field_keys(L);  // names
  read.keys.shapes = &read.shapes;
  lua_createtable(L, 0, 0);        // names, result
  const book_outcome outcome = read_one_book(L, read, read.book);
  if (outcome == book_outcome::done && read.merge_internal_numbers &&
      read.book != internal_numbers_book)
    read_one_book(L, read, internal_numbers_book);
  // A failed store call ends the read with what it gathered: direct mode
  // has converted it, sorted mode converts what it parked, in sort order.
  if (read.count != 0) drain_sortlist(L, read);
  return 1;
}

// However the read ended: no tree held, the sorted list empty.
void release_book_read(void *context) {
  book_read &read = *static_cast<book_read *>(context);
  read_in_progress = false;
  if (read.held_tree) mxmlDelete(read.held_tree);
  read.held_tree = nullptr;
  std::free(read.parked);
  read.parked = nullptr;
  clear_sortlist();
}

const protected_work book_read_work = {read_into_result, release_book_read};

// Runs the whole read and leaves the result table on the stack.
int run_book_read(lua_State *L, book_read &read) {
  if (read_in_progress) {
    lua_createtable(L, 0, 0);
    return 1;
  }
  read.count = 0;
  read.position = 1;
  read.held_tree = nullptr;
  read.first_book_entries = 0;
  read.entries_read = 0;
  read.parked = nullptr;
  return run_protected_read(L, book_read_work, &read, no_input, 1);
}

}  // namespace

int read_book(lua_State *L) {
  const int32_t flag = check_int32(L, 1);
  const int32_t limit = check_int32(L, 2);
  const int32_t sort_mode = check_int32(L, 3);
  const int32_t book = resolve_book_argument(L, 4);
  if (book == internal_numbers_book) {
    // Never read as the main book; the store is not asked.
    if (!read_in_progress) clear_sortlist();
    lua_createtable(L, 0, 0);
    return 1;
  }
  book_read read{};
  read.book = book;
  read.limit = limit;
  read.sort_mode = sort_mode;
  read.merge_internal_numbers = flag == 1;
  read.sorted = sort_mode != sort_by_name || read.merge_internal_numbers;
  read.filter_test_service = true;
  return run_book_read(L, read);
}

int read_internal_numbers_book(lua_State *L) {
  const int32_t limit = check_int32(L, 1);
  const int32_t sort_mode = check_int32(L, 2);
  book_read read{};
  read.book = internal_numbers_book;
  read.limit = limit;
  read.sort_mode = sort_mode;
  read.merge_internal_numbers = false;
  read.sorted = sort_mode != sort_by_name;
  read.filter_test_service = false;
  return run_book_read(L, read);
}
