// The phonebook store on SQLite: the pb_* calls of store/phonebook.h.
//
// One connection per process, opened on first use and opened anew when
// PHONEBOOK_DB names another file or the process is a fork of the one that
// opened it (a connection must not cross a fork).  pb_lock takes the lock
// file's fcntl lock, then opens one transaction that pb_unlock commits: the
// changes of one lock hold become durable together, and a process that dies
// holding the lock loses them whole while the kernel drops its lock.  Each
// changing call runs in a savepoint of its own, so a call that fails
// changes nothing; a change made without pb_lock takes the lock itself for
// that one call.  Reads take no lock: the database runs in WAL mode, so
// they never wait for a writer (and see only committed changes of other
// processes).
#include "store/phonebook.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

#include "document.h"
#include "read_ahead.h"
#include "store_db.h"

#define PB_API extern "C" __attribute__((visibility("default")))

namespace pbstore {
namespace {

struct process_state {
  std::mutex mutex;
  std::condition_variable lock_released;
  pid_t pid = 0;
  std::unique_ptr<store_db> db;
  // The hold of pb_lock: the thread that holds it and its transaction.
  bool locked = false;
  std::thread::id holder;
  std::unique_ptr<sqlite::transaction> held;
};

process_state *existing_state = nullptr;

process_state &state() {
  // Never destroyed, as calls may come at exit; kept in the library's own
  // storage, so that it goes when the library is unloaded.
  alignas(process_state) static unsigned char storage[sizeof(process_state)];
  static process_state *s = existing_state = new (storage) process_state;
  return *s;
}

bool held_by_this_thread(process_state &s) {
  return s.locked && s.holder == std::this_thread::get_id();
}

// A connection must not cross a fork: SQLite's bookkeeping of the locks
// this process holds would go to the child, which holds none of them.  So
// the connection is closed before every fork (and opened again by the next
// call), unless a lock hold keeps it open; a child that inherits a hold
// then leaves the parent's connection alone.
void close_before_fork() {
  process_state &s = state();
  std::lock_guard guard(s.mutex);
  if (!s.locked && s.pid == getpid()) s.db.reset();
}

// The library is unloaded with the module when a host closes its
// interpreter, and again at exit: the connection goes with it (an open
// lock hold ends as if the process had died).  The state stays for calls
// that may still come at exit.  A call in progress on another thread, or a
// connection inherited from the parent of a fork, is left alone.
__attribute__((destructor)) void close_at_unload() {
  if (!existing_state) return;
  process_state &s = *existing_state;
  std::unique_lock guard(s.mutex, std::try_to_lock);
  if (!guard.owns_lock() || s.pid != getpid()) return;
  s.held.reset();
  s.db.reset();
  s.locked = false;
}

// The connection for this call (state mutex held).
store_db &connection(process_state &s) {
  static const bool fork_handler_set = pthread_atfork(close_before_fork, nullptr, nullptr) == 0;
  (void)fork_handler_set;
  if (s.pid != getpid()) {
    // A child forked during a lock hold: the parent's connection and hold
    // are not ours; leave them untouched.
    (void)s.held.release();
    (void)s.db.release();
    s.locked = false;
    s.pid = getpid();
  }
  const std::string path = database_path();
  if (s.db && s.db->path() != path && !s.locked) s.db.reset();
  if (!s.db) s.db = std::make_unique<store_db>(path, true);
  return *s.db;
}

result code_of(const sqlite::error &e) {
  const int primary = e.code() & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? lock_busy : storage_error;
}

// Runs body; its exceptions become results, so nothing escapes to C callers.
template <typename F>
int32_t as_result(F &&body) {
  try {
    return body();
  } catch (const store_error &e) {
    return e.code();
  } catch (const sqlite::error &e) {
    return code_of(e);
  } catch (...) {
    return storage_error;
  }
}

// Runs a read.
template <typename F>
int32_t read_call(F &&body) {
  return as_result([&]() -> int32_t {
    process_state &s = state();
    std::lock_guard guard(s.mutex);
    return body(connection(s));
  });
}

// Waits (state mutex held through `guard`) until no other thread of this
// process holds pb_lock; false when the wait ran out.
bool wait_for_other_threads(process_state &s, std::unique_lock<std::mutex> &guard, int timeout_ms) {
  return s.lock_released.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                  [&] { return !s.locked; });
}

// Runs a change: inside this thread's pb_lock hold as a savepoint of its
// transaction; otherwise under the store lock taken for this call alone.
template <typename F>
int32_t change_call(F &&body) {
  return as_result([&]() -> int32_t {
    process_state &s = state();
    std::unique_lock guard(s.mutex);
    store_db &db = connection(s);
    if (held_by_this_thread(s)) {
      sqlite::savepoint point(db.database());
      const int32_t rc = body(db);
      if (rc == ok) point.release();
      return rc;
    }
    const int timeout = lock_timeout_ms();
    if (!wait_for_other_threads(s, guard, timeout)) return lock_busy;
    if (!db.lock().acquire(timeout)) return lock_busy;
    int32_t rc;
    try {
      sqlite::transaction t(db.database());
      rc = body(db);
      if (rc == ok) t.commit();
    } catch (...) {
      db.lock().release();
      throw;
    }
    db.lock().release();
    return rc;
  });
}

char *copy_out(const std::string &text) {
  char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
  if (!buffer) throw std::bad_alloc();
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

// The document as the store keeps it: its unique id, a fresh mod_time and
// ids for new numbers and addresses.
std::string stamped(const char *document, uint32_t uid) {
  pbdoc::tree tree = pbdoc::parse(document);
  if (!tree) throw store_error(bad_document, "the document does not parse");
  pbdoc::assign_sub_ids(tree.get());
  pbdoc::set_unique_id(tree.get(), uid);
  pbdoc::set_mod_time(tree.get(), now());
  std::string text = pbdoc::serialize(tree.get());
  // The serialiser writes character references as the characters they
  // name, also those that are none (a surrogate, beyond U+10FFFF): that
  // text would no longer parse.
  if (!pbdoc::parse(text.c_str())) throw store_error(bad_document, "the document does not parse");
  return text;
}

void require_book(store_db &db, int32_t book) {
  if (!db.book(book)) throw store_error(not_found, "no such book");
}

uint32_t uid_from_text(const char *text) {
  auto uid = pbdoc::parse_uid_text(text);
  if (!uid) throw store_error(bad_argument, "malformed uid text");
  return *uid;
}

// Setters: parse, edit, serialise; the document changes only when all of
// that worked, and then the pointer holds a new buffer of the system
// allocator.
template <typename F>
int32_t edit_document(char **document, F &&edit) {
  try {
    if (!document || !*document) return bad_argument;
    pbdoc::tree tree = pbdoc::parse(*document);
    if (!tree) return bad_document;
    const int32_t rc = edit(tree.get());
    if (rc != ok) return rc;
    char *text = pbdoc::serialize_to_buffer(tree.get());
    if (!text) return storage_error;
    std::free(*document);
    *document = text;
    return ok;
  } catch (...) {
    return storage_error;
  }
}

mxml_node_t *person_of(mxml_node_t *top) {
  return pbdoc::find_or_add(top, pbdoc::root_element(top), "person");
}

mxml_node_t *doorphone_of(mxml_node_t *top) {
  return pbdoc::find_or_add(top, pbdoc::root_element(top), "doorphone");
}

// featureflags: feature n is bit n (0 to 31) of the value.
int32_t change_feature(char **document, int32_t feature, bool set) {
  if (feature < 0 || feature > 31) return bad_argument;
  return edit_document(document, [&](mxml_node_t *top) -> int32_t {
    mxml_node_t *flags = pbdoc::find_or_add(top, pbdoc::root_element(top), "featureflags");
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
    pbdoc::set_integer(flags, static_cast<int32_t>(value));
    return ok;
  });
}

}  // namespace
}  // namespace pbstore

using namespace pbstore;

PB_API int32_t pb_lock(void) {
  return as_result([]() -> int32_t {
    process_state &s = state();
    std::unique_lock guard(s.mutex);
    store_db &db = connection(s);
    if (held_by_this_thread(s)) return lock_busy;  // not re-entrant
    const int timeout = lock_timeout_ms();
    if (!wait_for_other_threads(s, guard, timeout)) return lock_busy;
    if (!db.lock().acquire(timeout)) return lock_busy;
    try {
      s.held = std::make_unique<sqlite::transaction>(db.database());
    } catch (...) {
      db.lock().release();
      throw;
    }
    s.locked = true;
    s.holder = std::this_thread::get_id();
    return ok;
  });
}

PB_API int32_t pb_unlock(void) {
  process_state &s = state();
  std::lock_guard guard(s.mutex);
  if (!s.locked || s.pid != getpid() || !s.db) return not_locked;
  int32_t rc = ok;
  try {
    s.held->commit();
  } catch (...) {
    rc = storage_error;  // the transaction rolls back below
  }
  s.held.reset();
  s.db->lock().release();
  s.locked = false;
  s.lock_released.notify_all();
  return rc;
}

PB_API int32_t pb_get_num_entries(int32_t book, int32_t *count) {
  if (!count) return bad_argument;
  return read_call([&](store_db &db) -> int32_t {
    const auto entries = db.reads().entry_count(book);
    if (!entries) return not_found;
    *count = *entries;
    return ok;
  });
}

PB_API int32_t pb_read_entry(int32_t book, int32_t index, char **document) {
  if (!document) return bad_argument;
  return read_call([&](store_db &db) -> int32_t {
    if (index != -1) {
      // An entry exists only in an existing book.
      const located_entry *entry = db.reads().entry_at(book, index);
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
    auto entry = db.entry_by_uid(book, id);
    if (!entry) return not_found;
    *document = copy_out(entry->document);
    return ok;
  });
}

PB_API int32_t pb_write_entry(int32_t book, int32_t *index, const char *document) {
  if (!index || !document) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, book);
    if (*index == -1) {
      // Parse before an id is taken, so a refused document costs none.
      if (!pbdoc::parse(document)) return bad_document;
      const uint32_t uid = db.take_unique_id(book);
      const int32_t position = db.append_entry(book, uid, stamped(document, uid));
      db.touch_book(book);
      *index = position;
      return ok;
    }
    auto entry = db.entry_at(book, *index);
    if (!entry) return not_found;
    db.replace_entry(book, *index, stamped(document, entry->uid));
    db.touch_book(book);
    return ok;
  });
}

PB_API int32_t pb_write_entry_by_unique_id(int32_t book, const char *uid, const char *document) {
  if (!document) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    uint32_t id;
    if (uid) {
      id = uid_from_text(uid);
    } else {
      pbdoc::tree tree = pbdoc::parse(document);
      if (!tree) return bad_document;
      auto own = pbdoc::unique_id_of(tree.get());
      if (!own) return bad_document;
      id = *own;
    }
    require_book(db, book);
    auto entry = db.entry_by_uid(book, id);
    if (!entry) return not_found;
    db.replace_entry(book, entry->position, stamped(document, id));
    db.touch_book(book);
    return ok;
  });
}

PB_API int32_t pb_delete_entry(int32_t book, int32_t index) {
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, book);
    if (!db.entry_at(book, index)) return not_found;
    db.delete_entry(book, index);
    db.touch_book(book);
    return ok;
  });
}

PB_API int32_t pb_delete_entry_by_unique_id(int32_t book, const char *uid) {
  if (!uid) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    const uint32_t id = uid_from_text(uid);
    require_book(db, book);
    auto entry = db.entry_by_uid(book, id);
    if (!entry) return not_found;
    db.delete_entry(book, entry->position);
    db.touch_book(book);
    return ok;
  });
}

PB_API int32_t pb_set_entry_name(char **document, const char *name) {
  if (!name) return bad_argument;
  return edit_document(document, [&](mxml_node_t *top) -> int32_t {
    pbdoc::set_text(pbdoc::find_or_add(top, person_of(top), "realName"), name);
    return ok;
  });
}

PB_API int32_t pb_set_entry_setup_ringtone(char **document, int32_t ringtone) {
  return edit_document(document, [&](mxml_node_t *top) -> int32_t {
    pbdoc::set_integer(pbdoc::find_or_add(top, pbdoc::root_element(top), "ringTone"), ringtone);
    return ok;
  });
}

PB_API int32_t pb_set_entry_category(char **document, int32_t category) {
  return edit_document(document, [&](mxml_node_t *top) -> int32_t {
    pbdoc::set_integer(pbdoc::find_or_add(top, pbdoc::root_element(top), "category"), category);
    return ok;
  });
}

PB_API int32_t pb_set_entry_ImageURL(char **document, const char *url, int32_t) {
  return edit_document(document, [&](mxml_node_t *top) -> int32_t {
    if (!url) {
      while (mxml_node_t *image = pbdoc::find(top, "imageURL")) mxmlDelete(image);
      return ok;
    }
    pbdoc::set_text(pbdoc::find_or_add(top, person_of(top), "imageURL"), url);
    return ok;
  });
}

namespace {

// Sets the text of an element inside doorphone (made where missing).
int32_t set_doorphone_text(char **document, const char *element, const char *text) {
  if (!text) return bad_argument;
  return edit_document(document, [&](mxml_node_t *top) -> int32_t {
    mxml_node_t *doorphone = doorphone_of(top);
    pbdoc::set_text(pbdoc::find_or_add(doorphone, doorphone, element), text);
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
  return read_call([&](store_db &db) -> int32_t {
    auto info = db.book(book);
    if (!info) return not_found;
    const int32_t next = db.next_book(book);
    *name = copy_out(info->name);
    *next_book = next;
    *modified = info->modified;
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
      db.append_entry(target_book, uid, stamped(document.c_str(), uid));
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

PB_API int32_t pb_delete_phonebook(int32_t book) {
  if (book == first_book || book == internal_numbers_book) return refused;
  return change_call([&](store_db &db) -> int32_t {
    require_book(db, book);
    db.delete_book(book);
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
  const int id = shmget(selection_key, 8, 0);
  if (id == -1) return not_found;
  void *area = shmat(id, nullptr, 0);
  if (area == reinterpret_cast<void *>(-1)) return storage_error;
  auto *words = static_cast<int32_t *>(area);
  const int32_t book = __atomic_load_n(words + 1, __ATOMIC_RELAXED);
  if (__atomic_load_n(words, __ATOMIC_RELAXED) != selection_magic)
    __atomic_store_n(words, selection_magic, __ATOMIC_RELAXED);
  shmdt(area);
  if (book < first_book || book > last_ordinary_book) return bad_argument;
  return change_call([&](store_db &db) -> int32_t {
    db.save_selection(book);
    return ok;
  });
}
