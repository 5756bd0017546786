// The phonebook store on SQLite: the pb_* calls of store/phonebook.h.
//
// The connections and the thread model are those of connections.h: they
// are opened on first use and anew when PHONEBOOK_DB names another file.
// pb_lock takes the store lock (store_lock.h), then opens one transaction
// that pb_unlock commits: the changes of one lock hold become durable
// together, and a process that dies holding the lock loses them whole
// while the kernel drops its lock.  Each changing call runs in a savepoint
// of its own, so a call that fails changes nothing; a change made without
// pb_lock takes the lock itself for that one call.  Reads take no lock:
// the database runs in WAL mode, so they never wait for a writer (and see
// only committed changes of other processes and threads).
#include "store/phonebook.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "connections.h"
#include "diagnostics.h"
#include "document.h"
#include "document_editor.h"
#include "kept_tree.h"
#include "book_walk.h"
#include "order_key.h"
#include "selection_area.h"
#include "store_db.h"

#define PB_API extern "C" __attribute__((visibility("default")))

namespace pbstore {
namespace {

result code_of(const sqlite::error &e) {
  const int primary = e.code() & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? lock_busy : storage_error;
}

// Runs body; its exceptions become results, so nothing escapes to C
// callers.  A failure is reported under the name of the pb_* call.
template <typename F>
int32_t as_result(F &&body, const char *call = __builtin_FUNCTION()) {
  try {
    const int32_t rc = body();
    if (rc != ok) report_failure(call, rc, describe(rc));
    return rc;
  } catch (const store_error &e) {
    report_failure(call, e.code(), e.what());
    return e.code();
  } catch (const sqlite::error &e) {
    report_failure(call, code_of(e), e.what());
    return code_of(e);
  } catch (const std::exception &e) {
    report_failure(call, storage_error, e.what());
    return storage_error;
  } catch (...) {
    report_failure(call, storage_error, describe(storage_error));
    return storage_error;
  }
}

// Runs a read (connections.h).
template <typename F>
int32_t read_call(F &&body, const char *call = __builtin_FUNCTION()) {
  return as_result([&]() -> int32_t { return with_read_connection(body); }, call);
}

// Runs a read that begins or continues a walk (book_walk.h).
template <typename F>
int32_t walk_call(F &&body, const char *call = __builtin_FUNCTION()) {
  return as_result([&]() -> int32_t { return with_walk(body); }, call);
}

// Runs a change (connections.h).
template <typename F>
int32_t change_call(F &&body, const char *call = __builtin_FUNCTION()) {
  return as_result([&]() -> int32_t { return with_change(body); }, call);
}

char *copy_out(const std::string &text) {
  char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
  if (!buffer) throw std::bad_alloc();
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

struct stamped_document {
  std::string text;
  order_key key;  // its place in the book's name order
};

// The document as the store keeps it: its unique id, a fresh mod_time and
// ids for new numbers and addresses.
stamped_document stamped(const char *document, uint32_t uid) {
  pbdoc::tree tree = pbdoc::take_tree(document);
  if (!tree) throw store_error(bad_document, "the document does not parse");
  pbdoc::assign_sub_ids(tree.get());
  pbdoc::set_unique_id(tree.get(), uid);
  pbdoc::set_mod_time(tree.get(), now());
  std::string text = pbdoc::serialize(tree.get());
  // The serialiser writes character references as the characters they
  // name, also those that are none (a surrogate, beyond U+10FFFF): that
  // text would no longer parse.
  if (!pbdoc::is_loadable(text.c_str())) throw store_error(bad_document, "the document does not parse");
  return {std::move(text), order_key_of(tree.get())};
}

// A write's end: the book's time, and the index where the entry now stands
// in the book's name order.
int32_t hand_back_position(store_db &db, int32_t book, uint32_t uid, const row_key &row,
                           int32_t *index) {
  db.touch_book(book);
  const auto position = db.position_at(book, row, uid);
  if (!position) throw store_error(storage_error, "the entry written has no place in its book");
  *index = *position;
  return ok;
}

void require_book(store_db &db, int32_t book) {
  if (!db.book(book)) throw store_error(not_found, "no such book");
}

uint32_t uid_from_text(const char *text) {
  auto uid = pbdoc::parse_uid_text(text);
  if (!uid) throw store_error(bad_argument, "malformed uid text");
  return *uid;
}

// Setters: take the tree, edit it (document_editor.h), hand back its text.
// The document changes only when all of that worked and the edit changed
// something; the pointer then holds a new buffer of the system allocator.
template <typename F>
int32_t edit_document(char **document, F &&edit) {
  try {
    if (!document || !*document) return bad_argument;
    bool serialized = false;
    pbdoc::tree tree = pbdoc::take_tree(*document, &serialized);
    if (!tree) return bad_document;
    pbdoc::editor editor(tree.get(), serialized ? *document : nullptr);
    const int32_t rc = edit(editor);
    if (rc != ok) return rc;
    if (!editor.changed()) {
      pbdoc::keep_tree(std::move(tree), *document, serialized);
      return ok;
    }
    char *text = editor.text_buffer();
    if (!text) return storage_error;
    std::free(*document);
    *document = text;
    pbdoc::keep_tree(std::move(tree), text);
    return ok;
  } catch (...) {
    return storage_error;
  }
}

mxml_node_t *person_of(pbdoc::editor &editor) {
  mxml_node_t *top = editor.top();
  return editor.find_or_add(top, pbdoc::root_element(top), "person");
}

mxml_node_t *doorphone_of(pbdoc::editor &editor) {
  mxml_node_t *top = editor.top();
  return editor.find_or_add(top, pbdoc::root_element(top), "doorphone");
}

// The element named name below the top, made in the root element if missing.
mxml_node_t *top_level(pbdoc::editor &editor, const char *name) {
  mxml_node_t *top = editor.top();
  return editor.find_or_add(top, pbdoc::root_element(top), name);
}

// featureflags: feature n is bit n (0 to 31) of the value.
int32_t change_feature(char **document, int32_t feature, bool set) {
  if (feature < 0 || feature > 31) return bad_argument;
  return edit_document(document, [&](pbdoc::editor &editor) -> int32_t {
    // A feature cleared in a document without flags is cleared already.
    if (!set && !pbdoc::find(editor.top(), "featureflags")) return ok;
    mxml_node_t *flags = top_level(editor, "featureflags");
    uint32_t value = 0;
    if (auto text = pbdoc::text_of(flags)) {
      char *end = nullptr;
      errno = 0;
      const long long parsed = std::strtoll(text->c_str(), &end, 0);
      while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
      if (end == text->c_str() || *end != '\0' || errno == ERANGE || parsed < INT32_MIN ||
          parsed > UINT32_MAX)
        return bad_document;
      value = static_cast<uint32_t>(parsed);
    }
    const uint32_t bit = UINT32_C(1) << feature;
    value = set ? value | bit : value & ~bit;
    editor.set_integer(flags, static_cast<int32_t>(value));
    return ok;
  });
}

}  // namespace
}  // namespace pbstore

using namespace pbstore;

PB_API int32_t pb_lock(void) {
  return as_result([]() -> int32_t { return hold_store_lock(); });
}

PB_API int32_t pb_unlock(void) {
  return as_result([]() -> int32_t { return end_store_lock_hold(); });
}

PB_API int32_t pb_get_num_entries(int32_t book, int32_t *count) {
  if (!count) return bad_argument;
  return walk_call([&](store_db &db) -> int32_t {
    const auto entries = db.walks().begin_entries(book);
    if (!entries) return not_found;
    *count = *entries;
    return ok;
  });
}

PB_API int32_t pb_read_entry(int32_t book, int32_t index, char **document) {
  if (!document) return bad_argument;
  return walk_call([&](store_db &db) -> int32_t {
    if (index != -1) {
      // An entry exists only in an existing book.
      const located_entry *entry = db.walks().entry_at(book, index);
      if (!entry) return not_found;
      *document = copy_out(entry->document);
      return ok;
    }
    require_book(db, book);
    *document = copy_out(pbdoc::new_entry_document);
    return ok;
  });
}

PB_API int32_t pb_read_entry_by_unique_id(int32_t book, const char *uid, char **document) {
  if (!document || !uid) return bad_argument;
  return read_call([&](store_db &db) -> int32_t {
    const uint32_t id = uid_from_text(uid);
    require_book(db, book);
    auto entry = db.document_by_uid(book, id);
    if (!entry) return not_found;
    *document = copy_out(*entry);
    return ok;
  });
}

PB_API int32_t pb_write_entry(int32_t book, int32_t *index, const char *document) {
  if (!index || !document) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, book);
    if (*index == -1) {
      // Parse before an id is taken, so a refused document costs none.
      if (!pbdoc::parses_keeping_tree(document)) return bad_document;
      const uint32_t uid = db.take_unique_id(book);
      const stamped_document entry = stamped(document, uid);
      return hand_back_position(db, book, uid, db.add_entry(book, uid, entry.key, entry.text),
                                index);
    }
    const auto uid = db.uid_at(book, *index);
    if (!uid) return not_found;
    const stamped_document entry = stamped(document, *uid);
    return hand_back_position(db, book, *uid,
                              db.replace_document(book, *uid, entry.key, entry.text), index);
  });
}

PB_API int32_t pb_write_entry_by_unique_id(int32_t book, const char *uid, const char *document) {
  if (!document) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    uint32_t id;
    if (uid) {
      id = uid_from_text(uid);
    } else {
      bool serialized = false;
      pbdoc::tree tree = pbdoc::take_tree(document, &serialized);
      if (!tree) return bad_document;
      auto own = pbdoc::unique_id_of(tree.get());
      if (!own) return bad_document;
      id = *own;
      pbdoc::keep_tree(std::move(tree), document, serialized);  // for the stamping
    }
    require_book(db, book);
    if (!db.has_document(book, id)) return not_found;
    const stamped_document entry = stamped(document, id);
    db.replace_document(book, id, entry.key, entry.text);
    db.touch_book(book);
    return ok;
  });
}

PB_API int32_t pb_delete_entry(int32_t book, int32_t index) {
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, book);
    auto entry = db.entry_at(book, index);
    if (!entry) return not_found;
    db.delete_entry(book, entry->uid);
    db.touch_book(book);
    return ok;
  });
}

PB_API int32_t pb_delete_entry_by_unique_id(int32_t book, const char *uid) {
  if (!uid) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    const uint32_t id = uid_from_text(uid);
    require_book(db, book);
    if (!db.delete_entry(book, id)) return not_found;
    db.touch_book(book);
    return ok;
  });
}

PB_API int32_t pb_set_entry_name(char **document, const char *name) {
  if (!name) return bad_argument;
  return edit_document(document, [&](pbdoc::editor &editor) -> int32_t {
    editor.set_text(editor.find_or_add(editor.top(), person_of(editor), "realName"), name);
    return ok;
  });
}

PB_API int32_t pb_set_entry_setup_ringtone(char **document, int32_t ringtone) {
  return edit_document(document, [&](pbdoc::editor &editor) -> int32_t {
    editor.set_integer(top_level(editor, "ringTone"), ringtone);
    return ok;
  });
}

PB_API int32_t pb_set_entry_category(char **document, int32_t category) {
  return edit_document(document, [&](pbdoc::editor &editor) -> int32_t {
    editor.set_integer(top_level(editor, "category"), category);
    return ok;
  });
}

PB_API int32_t pb_set_entry_ImageURL(char **document, const char *url, int32_t) {
  return edit_document(document, [&](pbdoc::editor &editor) -> int32_t {
    if (!url) {
      while (mxml_node_t *image = pbdoc::find(editor.top(), "imageURL")) editor.remove(image);
      return ok;
    }
    editor.set_text(editor.find_or_add(editor.top(), person_of(editor), "imageURL"), url);
    return ok;
  });
}

namespace {

// Sets the text of an element inside doorphone (made where missing).
int32_t set_doorphone_text(char **document, const char *element, const char *text) {
  if (!text) return bad_argument;
  return edit_document(document, [&](pbdoc::editor &editor) -> int32_t {
    mxml_node_t *doorphone = doorphone_of(editor);
    editor.set_text(editor.find_or_add(doorphone, doorphone, element), text);
    return ok;
  });
}

}  // namespace

PB_API int32_t pb_set_doorphone_videourl(char **document, const char *url) {
  return set_doorphone_text(document, "videoURL", url);
}

PB_API int32_t pb_set_doorphone_openerkey(char **document, const char *key) {
  return set_doorphone_text(document, "doorOpenerKey", key);
}

PB_API int32_t pb_set_feature(char **document, int32_t feature) {
  return change_feature(document, feature, true);
}

PB_API int32_t pb_clear_feature(char **document, int32_t feature) {
  return change_feature(document, feature, false);
}

PB_API int32_t pb_free_buffer(char *buffer) {
  std::free(buffer);
  return ok;
}

PB_API int32_t pb_get_phonebook_name_modtime(int32_t book, char **name, int32_t *next_book,
                                             int32_t *modified) {
  if (!name || !next_book || !modified) return bad_argument;
  return walk_call([&](store_db &db) -> int32_t {
    const auto step = db.walks().book_at(book);
    if (!step) return not_found;
    *name = copy_out(step->book.name);
    *next_book = step->next;
    *modified = step->book.modified;
    return ok;
  });
}

PB_API int32_t pb_create_new_book(const char *name, int32_t *new_book) {
  if (!name || !new_book) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    const int32_t id = db.free_book_id();
    if (id == -1) return full;
    db.add_book(id, name);
    *new_book = id;
    return ok;
  });
}

PB_API int32_t pb_copy_book(int32_t source_book, int32_t target_book) {
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, source_book);
    require_book(db, target_book);
    // Read first: a copy of a book into itself copies each entry once.
    for (const std::string &document : db.documents(source_book)) {
      const uint32_t uid = db.take_unique_id(target_book);
      const stamped_document entry = stamped(document.c_str(), uid);
      db.add_entry(target_book, uid, entry.key, entry.text);
    }
    db.touch_book(target_book);
    return ok;
  });
}

PB_API int32_t pb_set_phonebook_name(int32_t book, const char *name) {
  if (!name) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, book);
    db.rename_book(book, name);
    return ok;
  });
}

namespace {

// A book that goes stops being the selected one, so that a new book that
// gets its id is not selected by accident: book 0 takes its place in the
// saved selection and, once the deletion is committed, in the area.
void deselect(store_db &db, int32_t book) {
  if (db.saved_selection() == book) db.save_selection(first_book);
  db.deselect_after_commit(book);
}

}  // namespace

PB_API int32_t pb_delete_phonebook(int32_t book) {
  if (book == first_book || book == internal_numbers_book) return refused;
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, book);
    db.delete_book(book);
    deselect(db, book);
    return ok;
  });
}

PB_API int32_t pb_get_free_quickdial_index(int32_t zero, int32_t *index) {
  if (!index || zero != 0) return bad_argument;
  return read_call([&](store_db &db) -> int32_t {
    // Quickdial codes dial from any book: a code is free when no number of
    // any book uses it.
    std::set<long> used;
    for (const std::string &document : db.documents(std::nullopt)) {
      pbdoc::tree tree = pbdoc::parse(document.c_str());
      if (!tree) continue;
      for (mxml_node_t *number = pbdoc::find(tree.get(), "number"); number;
           number = mxmlFindElement(number, tree.get(), "number", nullptr, nullptr, MXML_DESCEND))
        if (const char *code = mxmlElementGetAttr(number, "quickdial"))
          used.insert(std::strtol(code, nullptr, 10));
    }
    for (int32_t code = 1; code <= 99; ++code)
      if (!used.count(code)) {
        *index = code;
        return ok;
      }
    return full;
  });
}

PB_API int32_t pb_save_lua_shared_mem(void) {
  const std::optional<int32_t> book = selected_book_marking_area();
  if (!book) return not_found;
  if (*book < first_book || *book > last_ordinary_book) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    db.save_selection(*book);
    return ok;
  });
}
