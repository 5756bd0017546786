// read_book and read_internal_numbers_book.
//
// A read works in one of two modes.  Direct mode converts every entry as it
// is read and can stop early at the entry limit.  Sorted mode parks every
// entry in the sorted entry list and converts the list at the end (the
// drain).  Store documents are given back right after loading; trees are
// released after their conversion, by the test service filter, or by the
// sorted list.
#include <cstring>

#include <lua.hpp>
#include <mxml.h>

#include "arguments.h"
#include "book.h"
#include "entry/entry_table.h"
#include "entry/load.h"
#include "phonebook.h"
#include "protected_call.h"
#include "sortlist.h"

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
  for (uint32_t index = 0; index < entries; ++index) {
    const int32_t entry_index = static_cast<int32_t>(index);
    char *document = nullptr;
    if (pb_read_entry(book, entry_index, &document) != 0)
      return book_outcome::failed;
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
    push_entry_to_list(tree, L, entry_index, read.position, book, read.keys);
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
void drain_sortlist(lua_State *L, book_read &read) {
  while (sortlist) {
    push_entry_to_list(sortlist->tree, L, sortlist->entry_index, read.position,
                       sortlist->book_id, read.keys);
    ++read.position;
    release_sortlist_head();
  }
}

// The protected part of a read: creates the result table, reads and drains.
int run_book_read(lua_State *L) {
  book_read &read = *static_cast<book_read *>(protected_context(L));
  read.keys = push_field_keys(L);  // context, names
  lua_createtable(L, 0, 0);        // context, names, result
  book_outcome outcome = read_one_book(L, read, read.book);
  if (outcome == book_outcome::done && read.merge_internal_numbers &&
      read.book != internal_numbers_book)
    outcome = read_one_book(L, read, internal_numbers_book);
  // A failed store call ends the read with what direct mode converted; the
  // parked entries of sorted mode are dropped.
  if (outcome != book_outcome::failed && read.count != 0) drain_sortlist(L, read);
  return 1;
}

// Runs the read protected and leaves the result table on the stack; every
// path leaves the sorted list empty and holds no tree.
int finish_book_read(lua_State *L, book_read &read) {
  if (read_in_progress) {
    lua_createtable(L, 0, 0);
    return 1;
  }
  prepare_protected(L, run_book_read);
  read.count = 0;
  read.position = 1;
  read.held_tree = nullptr;
  clear_sortlist();
  read_in_progress = true;
  const int status = run_protected(L, &read, 1);
  read_in_progress = false;
  if (read.held_tree) mxmlDelete(read.held_tree);
  clear_sortlist();
  if (status != 0) return lua_error(L);
  return 1;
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
  return finish_book_read(L, read);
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
  return finish_book_read(L, read);
}
