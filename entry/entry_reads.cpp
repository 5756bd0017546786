#include "entry_reads.h"

#include <cstdint>
#include <cstdio>

#include "entry_table.h"
#include "load.h"
#include "module/arguments.h"
#include "module/protected_call.h"
#include "phonebook.h"

namespace {

// Entry index handed to the conversion for a read by unique id: no "idx".
constexpr int32_t no_entry_index = -1;
// "%d" of any 32-bit value takes at most 11 characters and the NUL.
constexpr size_t uid_text_size = 16;

struct entry_read {
  mxml_node_t *tree;
  int32_t entry_index;
  int32_t book;
};

// Protected: pushes the entry table of the loaded tree.
int build_entry_table(lua_State *L) {
  const auto *read = static_cast<const entry_read *>(protected_context(L));
  const entry_elements found = look_up_entry(read->tree);
  push_entry_table(L, found.name, found.first_number, read->entry_index,
                   found.category, found.image, found.ringtone,
                   found.first_email, found.uid, read->book, found.doorphone);
  return 1;
}

// What follows the store call, the same for both reads.  The protected
// build function is already on the stack.  Leaves one table on top.
int finish_read(lua_State *L, int32_t status, char *document,
                int32_t entry_index, int32_t book) {
  if (status != 0) {
    // The store handed nothing out.
    lua_createtable(L, 0, 0);
    return 1;
  }
  mxml_node_t *tree = load_entry_document(document);
  if (!tree) {
    pb_free_buffer(document);
    lua_createtable(L, 0, 0);
    return 1;
  }
  entry_read read{tree, entry_index, book};
  const int failed = run_protected(L, &read, 1);  // entry table, or error
  mxmlDelete(tree);
  pb_free_buffer(document);
  if (failed) return lua_error(L);
  return 1;
}

}  // namespace

int read_entry(lua_State *L) {
  const int32_t entry_index = check_int32(L, 1);
  const int32_t book = resolve_book_argument(L, 2);
  prepare_protected(L, build_entry_table);
  char *document = nullptr;
  const int32_t status = pb_read_entry(book, entry_index, &document);
  return finish_read(L, status, document, entry_index, book);
}

int read_entry_by_uid(lua_State *L) {
  const int32_t uid = check_int32(L, 1);
  const int32_t book = resolve_book_argument(L, 2);
  char uid_text[uid_text_size];
  std::snprintf(uid_text, sizeof uid_text, "%d", uid);
  uid_text[uid_text_size - 1] = '\0';
  prepare_protected(L, build_entry_table);
  char *document = nullptr;
  const int32_t status = pb_read_entry_by_unique_id(book, uid_text, &document);
  return finish_read(L, status, document, no_entry_index, book);
}
