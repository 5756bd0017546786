// read_book and read_internal_numbers_book.
//
// A read works in one of two modes.  Direct mode converts every entry as it
// is read and can stop early at the entry limit.  Sorted mode with an entry
// limit parks every entry in the sorted entry list and converts the list at
// the end (the drain); a full sorted read (limit 0) keeps every entry, so it
// converts each one at once, keeps its key, and puts the entry tables in
// order at the end (book/gathered_order.h).  Store documents are given back
// right after loading; trees are released after their conversion, by the
// test service filter, or by the sorted list.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>
#include <mxml.h>

#include "book/book.h"
#include "book/gathered_order.h"
#include "book/sortlist.h"
#include "entry/entry_table.h"
#include "entry/load.h"
#include "lua/arguments.h"
#include "lua/collector_pace.h"
#include "lua/protected_call.h"
#include "selection/book_argument.h"
#include "selection/books.h"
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

// What one read needs, shared with its protected part.
struct book_read {
  int32_t book;
  int32_t limit;
  int32_t sort_mode;
  bool sorted;
  bool gathering;  // a full sorted read: entries converted as they come
  bool merge_internal_numbers;
  bool filter_test_service;
  int32_t count;
  int position;
  // The tree being converted in direct mode, released by the caller when
  // the conversion raised.
  mxml_node_t *held_tree;
  field_keys keys;
  table_shapes shapes;
  // The keys of a full sorted read, released with the read.
  gathered_entries gathered;
  // The sorted list's nodes in order while it fills, released with the read.
  parked_order parked;
  collector_pace pace;
};

bool is_test_service_entry(mxml_node_t *tree) {
  mxml_node_t *number = find_element(tree, "number");
  const char *text = number ? mxmlGetOpaque(number) : nullptr;
  if (!text) return false;
  for (const char *address : test_service_addresses)
    if (std::strcmp(text, address) == 0) return true;
  return false;
}

// A full sorted read's entry: converted into the result at the next place
// in the order of loading, its key kept.  By name the key is the entry
// table's own name string, the same text as the tree's, which lives as
// long as the result.
void gather_entry(lua_State *L, book_read &read, mxml_node_t *tree, int32_t entry_index,
                  int32_t book) {
  sort_keys keys = keys_of(tree, read.sort_mode);
  if (!make_room_for_key(read.gathered)) {
    mxmlDelete(tree);
    return;
  }
  read.held_tree = tree;
  push_entry_table(L, tree, entry_index, book, read.keys);  // result, entry
  read.held_tree = nullptr;
  mxmlDelete(tree);
  if (keys.name) {
    lua_pushvalue(L, read.keys.first + f_name);  // result, entry, "name"
    lua_rawget(L, -2);                           // result, entry, name
    keys.name = lua_tostring(L, -1);
    lua_pop(L, 1);                               // result, entry
  }
  lua_rawseti(L, -2, read.position++);           // result
  add_gathered_key(read.gathered, keys);
}

// Puts the gathered entry tables, at places 1 to n of the result in the
// order of loading, in the read's order: each cycle of the permutation is
// walked once, with one table held on the stack.
void put_gathered_in_order(lua_State *L, book_read &read) {
  gathered_entries &gathered = read.gathered;
  order_gathered(gathered, read.sort_mode);
  gathered_key *keys = gathered.keys;
  for (int32_t start = 0; start < gathered.count; ++start) {
    if (keys[start].slot < 0 || keys[start].slot == start) continue;
    lua_rawgeti(L, -1, start + 1);  // result, first
    int32_t at = start;
    for (;;) {
      const int32_t from = keys[at].slot;
      keys[at].slot = -1;
      if (from == start) break;
      lua_rawgeti(L, -2, from + 1);  // result, first, moved
      lua_rawseti(L, -3, at + 1);    // result, first
      at = from;
    }
    lua_rawseti(L, -2, at + 1);  // result
  }
}

enum class book_outcome { done, stop, failed };

// Reads the entries of one book into the result table on top of the stack
// (direct mode, full sorted reads) or into the sorted list.  done: every
// index was read;
// stop: the entry limit was reached; failed: a store call failed.
book_outcome read_one_book(lua_State *L, book_read &read, int32_t book) {
  int32_t count = 0;
  if (pb_get_num_entries(book, &count) != 0) return book_outcome::failed;
  const uint32_t entries = static_cast<uint32_t>(count);
  // A limit no smaller than a lone book drops nothing: a full read.
  if (read.sorted && !read.merge_internal_numbers && read.limit > 0 &&
      static_cast<uint32_t>(read.limit) >= entries)
    read.gathering = true;
  for (uint32_t index = 0; index < entries; ++index) {
    if (index % 64 == 63) pace_collector(read.pace, index, entries);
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
    if (read.gathering) {
      gather_entry(L, read, tree, entry_index, book);
      continue;
    }
    if (read.sorted) {
      park_sorted(tree, read.sort_mode, read.limit, &read.count, entry_index, book,
                  read.parked);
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
  // has converted it, sorted mode puts in order what it has.
  if (read.gathering)
    put_gathered_in_order(L, read);
  else if (read.count != 0)
    drain_from_head(L, read);
  return 1;
}

// However the read ended: no tree held, the sorted list empty.
void release_book_read(void *context) {
  book_read &read = *static_cast<book_read *>(context);
  read_in_progress = false;
  if (read.held_tree) mxmlDelete(read.held_tree);
  read.held_tree = nullptr;
  release_gathered(read.gathered);
  release_parked_order(read.parked);
  end_collector_pace(read.pace);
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
  read.gathering = read.sorted && read.limit == 0;
  read.gathered = {};
  read.parked = {};
  begin_collector_pace(L, read.pace);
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
