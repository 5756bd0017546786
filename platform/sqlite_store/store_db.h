// The phonebook database: where it lives (store_paths.cpp), its opening
// and upgrades (store_open.cpp), the queries the store calls and the
// pbstore tool are made of (store_db.cpp) and its check (store_check.cpp).
//
// Tables: books (id 0..255, name, modification time), entries (book, the
// key the entry came with, unique id, order key, sequence, document),
// chunks (each book's name order in runs: the unique ids of each run in
// order, its size and its first entry's key; store_order.cpp),
// uid_counters (the next unique id of each book id; it
// survives the book, so an id is never handed out twice in a book), and
// settings (the saved selection).  Every value reaches SQL as a bound
// parameter.
#ifndef PB_STORE_DB_H
#define PB_STORE_DB_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "order_key.h"
#include "sqlite.h"
#include "store_files.h"
#include "store_lock.h"

namespace pbstore {

class book_walk;

// The store's results.  0 is success; the module passes the others to Lua.
enum result : int32_t {
  ok = 0,
  not_found = 1,      // no such book, entry index or unique id
  bad_argument = 2,   // a null pointer, malformed uid text, a value out of range
  bad_document = 3,   // the document does not parse
  lock_busy = 4,      // the store lock could not be had within the wait
  not_locked = 5,     // pb_unlock without pb_lock
  full = 6,           // no free book id, quickdial index or unique id
  refused = 7,        // books 0 and 255 cannot be deleted
  storage_error = 8,  // the database cannot be opened, read or written
};

class store_error : public std::runtime_error {
 public:
  store_error(result code, const std::string &what) : std::runtime_error(what), code_(code) {}
  result code() const { return code_; }

 private:
  result code_;
};

inline constexpr int32_t first_book = 0;
inline constexpr int32_t internal_numbers_book = 255;
inline constexpr int32_t last_ordinary_book = 254;
inline constexpr int32_t selection_key = 0x70626420;
inline constexpr int32_t selection_magic = 0x70626420;

// PHONEBOOK_DB, else $XDG_DATA_HOME/phonebook/phonebook.db, else
// ~/.local/share/phonebook/phonebook.db, as an absolute path: a relative
// PHONEBOOK_DB is resolved against the working folder the first time it is
// seen, and a later change of folder does not move the store.  Throws when
// no path can be formed.
std::string database_path();
// The store's fork handlers (connections.cpp) hold the mutex of the
// resolved-path cache across a fork.
void lock_path_cache_for_fork();
void unlock_path_cache_after_fork();
// PHONEBOOK_LOCK_TIMEOUT_MS (0 to 600000), default 5000.
int lock_timeout_ms();
// Seconds since the epoch, as the store records times.
int32_t now();

struct book_info {
  int32_t id;
  std::string name;
  int32_t modified;
};

struct located_entry {
  int32_t position;
  uint32_t uid;
  std::string document;
};

// An entry's key in the entries table: its order key and its sequence
// number among the entries of an equal key.
struct row_key {
  int64_t nameless = 0;
  std::string name_key;
  int64_t seq = 0;
  static row_key of(const order_key &key, int64_t seq);
  bool operator==(const row_key &) const = default;
};

// A chunk's list of unique ids as the chunks table holds it (4 bytes each,
// most significant first).
std::vector<uint32_t> decode_members(const std::string &bytes);
std::string encode_members(const std::vector<uint32_t> &uids);

class store_db {
 public:
  // create: make the file (mode 0600, 0660 in group mode), its missing
  // folders (0700) and the tables when missing.  Otherwise a missing
  // database or one without the tables is an error.  The files are opened
  // under the ownership rules of store_files.h.  A database that cannot be
  // written (a read-only file or mount) is opened for reading only.  An
  // older database is upgraded (store_open.cpp).
  store_db(const std::string &path, bool create);
  ~store_db();
  store_db(const store_db &) = delete;
  store_db &operator=(const store_db &) = delete;

  const std::string &path() const { return path_; }
  sqlite::database &database() { return db_; }
  const access_policy &policy() const { return policy_; }
  bool read_only() const { return read_only_; }
  // The store lock; the lock file is opened (made) on first use.
  file_lock &lock();
  // In a forked child: lets go of the inherited lock descriptor without
  // unlocking it.
  void forget_lock_in_child();
  // The walks over a book's entries and over the books (book_walk.h).
  book_walk &walks() { return *walks_; }

  // Books.
  std::optional<book_info> book(int32_t id);
  // Every book, by id.
  std::vector<book_info> books();
  // The first book after `id`, or -1.
  int32_t next_book(int32_t id);
  // The lowest free id from 1 to 254, or -1.
  int32_t free_book_id();
  void add_book(int32_t id, const std::string &name);
  void rename_book(int32_t id, const std::string &name);
  void delete_book(int32_t id);
  void touch_book(int32_t id);

  // Entries.  A book's rows in `entries` are keyed by the unique id and
  // carry the order key and a sequence number among equal keys; the chunks
  // list them in that order (store_order.cpp).  An entry's index is the
  // number of entries before it in that order.
  int32_t entry_count(int32_t book);
  std::optional<located_entry> entry_at(int32_t book, int32_t position);
  std::optional<uint32_t> uid_at(int32_t book, int32_t position);
  // The index of the entry with this uid, or nothing.
  std::optional<int32_t> position_of(int32_t book, uint32_t uid);
  // The index of the entry whose row has this key, or nothing.
  std::optional<int32_t> position_at(int32_t book, const row_key &key, uint32_t uid);
  // The unique ids of the book's entries in store order.
  std::vector<uint32_t> uids_in_order(int32_t book);
  std::optional<std::string> document_by_uid(int32_t book, uint32_t uid);
  // The document of an entry a chunk lists; throws store_error(storage_error)
  // when it does not exist (a damaged list).
  std::string listed_document(int32_t book, uint32_t uid);
  bool has_document(int32_t book, uint32_t uid);
  // The documents of the book in store order; of every book without one.
  std::vector<std::string> documents(std::optional<int32_t> book);
  // A fresh unique id of the book; throws store_error(full) when spent.
  uint32_t take_unique_id(int32_t book);
  // Adds the entry at its place in the order: behind the entries with an
  // equal key.  Gives the key of its row.
  row_key add_entry(int32_t book, uint32_t uid, const order_key &key, const std::string &document);
  // Replaces the document; an entry whose key changed moves to its new
  // place (behind the entries with an equal key), one whose key stayed
  // keeps its place.  Gives the key of its row.
  row_key replace_document(int32_t book, uint32_t uid, const order_key &key,
                           const std::string &document);
  // False when the book has no entry of that uid.
  bool delete_entry(int32_t book, uint32_t uid);

  // The selection saved by pb_save_lua_shared_mem.
  std::optional<int32_t> saved_selection();
  void save_selection(int32_t book);

  // Books that stop being selected in the shared selection area once the
  // transaction that deletes them commits: the area is outside the
  // transaction and must not change for a deletion that is rolled back.
  void deselect_after_commit(int32_t book) { to_deselect_.push_back(book); }
  size_t pending_deselections() const { return to_deselect_.size(); }
  // A call rolled back: drops what it asked for.
  void drop_deselections_from(size_t count) { to_deselect_.resize(count); }
  // The transaction committed (deselects) or rolled back (drops).
  void transaction_ended(bool committed);

  // SQLite's integrity check and the store's invariants, the name order of
  // every book included (store_check.cpp); one line per problem found,
  // empty when all is well.
  std::vector<std::string> check();

  // A cached statement in use: reset when the cursor goes, so that no read
  // stays open between calls.
  class cursor {
   public:
    explicit cursor(sqlite::statement &s) : s_(s) {}
    cursor(const cursor &) = delete;
    cursor &operator=(const cursor &) = delete;
    ~cursor() { s_.reset(); }
    cursor &bind(int index, int64_t value) { s_.bind(index, value); return *this; }
    cursor &bind(int index, const std::string &text) { s_.bind(index, text); return *this; }
    cursor &bind_blob(int index, const std::string &bytes) { s_.bind_blob(index, bytes); return *this; }
    bool step() { return s_.step(); }
    void run() { s_.run(); }
    // Ready to run again with new parameters.
    void reset() { s_.reset(); }
    int64_t integer(int column) const { return s_.integer(column); }
    std::string text(int column) const { return s_.text(column); }
    std::string blob(int column) const { return s_.blob(column); }
    bool is_null(int column) const { return s_.is_null(column); }

   private:
    sqlite::statement &s_;
  };
  // The statement of this constant SQL text, prepared on first use.
  cursor query(const char *sql);

 private:
  void create_schema();
  void check_documents_and_order(std::vector<std::string> &problems);
  void check_chunks(std::vector<std::string> &problems);
  // The order and its chunks (store_order.cpp).
 public:
  struct chunk_info {
    int64_t id;
    int64_t size;
    row_key first;                  // the key of its first entry
    std::vector<uint32_t> members;  // its entries in order, when loaded
  };

 private:
  // Where a new key goes: the chunk (members loaded), the index in its
  // list and the row key it takes there.
  struct place {
    chunk_info chunk;
    size_t index;
    row_key row;
  };
  row_key insert_entry(int32_t book, uint32_t uid, const order_key &key, const std::string &document);
  // The entry's row takes its new key and document in place; it leaves its
  // chunk's list and joins the one of its new place.
  row_key move_entry(int32_t book, uint32_t uid, const row_key &from, const order_key &key,
                     const std::string &document);
  place place_for(int32_t book, const order_key &key);
  // Runs row_sql (?1 book, ?2 uid, ?3 to ?5 the row key, ?6 the document)
  // for the entry's place by its key, and lists it there.
  row_key place_entry(const char *row_sql, int32_t book, uint32_t uid, const order_key &key,
                      const std::string &document);
  void join_chunk(int32_t book, place &at, uint32_t uid);
  void leave_chunk(int32_t book, uint32_t uid, chunk_info chunk);
  std::optional<row_key> key_of(int32_t book, uint32_t uid);
  // The key of an entry a chunk lists; throws when it does not exist.
  row_key member_key(int32_t book, uint32_t uid);
  std::optional<chunk_info> chunk_holding(int32_t book, const row_key &key);
  std::optional<chunk_info> first_chunk(int32_t book);
  std::optional<chunk_info> chunk_after(int32_t book, int64_t chunk);
  void load_members(int32_t book, chunk_info &chunk);
  // Writes the chunk's list and size, and its first entry's key when that
  // changed (or the chunk is new).
  void write_chunk(int32_t book, const chunk_info &chunk, bool first_changed);
  void drop_chunk(int32_t book, int64_t chunk);
  void split_chunk(int32_t book, const chunk_info &chunk);
  void renumber_chunks(int32_t book);
  void make_chunks();

  std::string path_;
  access_policy policy_;
  bool read_only_ = false;
  sqlite::database db_;
  std::unique_ptr<file_lock> lock_;
  std::map<const char *, std::unique_ptr<sqlite::statement>> statements_;
  std::vector<int32_t> to_deselect_;
  // Declared after the connection and the statements, so that it goes first.
  std::unique_ptr<book_walk> walks_;
};

}  // namespace pbstore

#endif
