#include "entry/entry_reads.h"

#include <cstdint>

#include "entry/decimal.h"
#include "entry/entry_table.h"
#include "entry/load.h"
#include "lua/arguments.h"
#include "lua/protected_call.h"
#include "selection/book_argument.h"
#include "store/phonebook.h"

namespace {

struct entry_read {
  int32_t book;
  int32_t entry_index;    // the index asked for, or no_entry_index
  const char *uid_text;   // the unique id asked for, or null
  char *document;         // the store's buffer, once handed out
  mxml_node_t *tree;      // the loaded document
};

int32_t read_document(entry_read *read) {
  if (read->uid_text)
    return pb_read_entry_by_unique_id(read->book, read->uid_text, &read->document);
  return pb_read_entry(read->book, read->entry_index, &read->document);
}

// Protected: asks the store, loads the document and pushes its entry
// table, or an empty table when either fails.
int read_entry_table(lua_State *L, void *context) {
  auto *read = static_cast<entry_read *>(context);
  if (read_document(read) != 0 || !read->document) {
    // A failed read hands nothing out; a store may also report success
    // without a document: the entry is unreadable either way.
    read->document = nullptr;
    lua_createtable(L, 0, 0);
    return 1;
  }
  read->tree = load_entry_document(read->document);
  if (!read->tree) {
    lua_createtable(L, 0, 0);
    return 1;
  }
  push_entry_table(L, read->tree, read->entry_index, read->book);
  return 1;
}

void release_entry_read(void *context) {
  auto *read = static_cast<entry_read *>(context);
  mxmlDelete(read->tree);
  if (read->document) pb_free_buffer(read->document);
}

const protected_work entry_table_read = {read_entry_table, release_entry_read};

}  // namespace

int read_entry(lua_State *L) {
  const int32_t entry_index = check_int32(L, 1);
  entry_read read{resolve_book_argument(L, 2), entry_index, nullptr, nullptr, nullptr};
  return run_protected_read(L, entry_table_read, &read, no_input, 1);
}

int read_entry_by_uid(lua_State *L) {
  const int32_t uid = check_int32(L, 1);
  const int32_t book = resolve_book_argument(L, 2);
  decimal_text uid_text;
  format_signed_decimal(uid, uid_text);
  entry_read read{book, no_entry_index, uid_text, nullptr, nullptr};
  return run_protected_read(L, entry_table_read, &read, no_input, 1);
}
