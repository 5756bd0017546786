// The phonebook database: where it lives, its tables, the cross-process
// lock file beside it and the queries the store calls and the pbstore tool
// are made of.
//
// Tables: books (id 0..255, name, modification time), entries (book,
// position, unique id, document; the position is the entry index, kept
// without gaps), uid_counters (the next unique id of each book id; it
// survives the book, so an id is never handed out twice in a book), and
// settings (the saved selection).  Every value reaches SQL as a bound
// parameter.
#ifndef PB_STORE_DB_H
#define PB_STORE_DB_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite.h"
#include "store_files.h"
#include "store_lock.h"

namespace pbstore {

class read_ahead;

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

class store_db {
 public:
  // create: make the file (mode 0600, 0660 in group mode), its missing
  // folders (0700) and the tables when missing.  Otherwise a missing
  // database or one without the tables is an error.  The files are opened
  // under the ownership rules of store_files.h.  A database that cannot be
  // written (a read-only file or mount) is opened for reading only.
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
  // The reads by entry index of callers outside a lock hold.
  read_ahead &reads() { return *reads_; }

  // Books.
  std::optional<book_info> book(int32_t id);
  // The first book after `id`, or -1.
  int32_t next_book(int32_t id);
  // The lowest free id from 1 to 254, or -1.
  int32_t free_book_id();
  void add_book(int32_t id, const std::string &name);
  void rename_book(int32_t id, const std::string &name);
  void delete_book(int32_t id);
  void touch_book(int32_t id);

  // Entries.  The order of a book (its rows in entries) is kept apart from
  // the documents, so that closing the gap of a deleted entry moves only
  // small rows.  A delete leaves its gap open; the gaps of a book are
  // closed before anything reads or makes its positions, and settle()
  // closes all of them before a transaction commits, so that outside the
  // store's own calls positions always run without gaps.
  int32_t entry_count(int32_t book);
  std::optional<located_entry> entry_at(int32_t book, int32_t position);
  std::optional<uint32_t> uid_at(int32_t book, int32_t position);
  std::optional<std::string> document_by_uid(int32_t book, uint32_t uid);
  bool has_document(int32_t book, uint32_t uid);
  // Appends to `out` the entries from the position on in store order: at
  // most `limit`, and none after the one that brings the documents past
  // `bytes`.
  void entries_from(int32_t book, int32_t position, int32_t limit, size_t bytes,
                    std::vector<located_entry> &out);
  // The documents of the book in store order; of every book without one.
  std::vector<std::string> documents(std::optional<int32_t> book);
  // A fresh unique id of the book; throws store_error(full) when spent.
  uint32_t take_unique_id(int32_t book);
  // Adds at the end; returns the position.
  int32_t append_entry(int32_t book, uint32_t uid, const std::string &document);
  void replace_document(int32_t book, uint32_t uid, const std::string &document);
  // Deletes; the gap stays open until the next look at the book's
  // positions or settle().
  void delete_entry(int32_t book, uint32_t uid);
  // Closes every gap left open in this transaction; runs before it commits.
  void settle();
  // A call's savepoint was rolled back: gaps it had closed may be open again.
  void call_undone();
  // The transaction committed or rolled back.
  void transaction_ended();

  // The selection saved by pb_save_lua_shared_mem.
  std::optional<int32_t> saved_selection();
  void save_selection(int32_t book);

  // SQLite's integrity check and the store's invariants; one line per
  // problem found, empty when all is well.
  std::vector<std::string> check();

 private:
  class cursor;
  cursor query(const char *sql);
  void create_schema();
  void close_gaps(int32_t book);

  std::string path_;
  access_policy policy_;
  bool read_only_ = false;
  sqlite::database db_;
  std::unique_ptr<file_lock> lock_;
  std::map<const char *, std::unique_ptr<sqlite::statement>> statements_;
  std::unique_ptr<read_ahead> reads_;
  // The books that may have open gaps now, with the uids deleted there; the
  // same since the transaction began.
  std::map<int32_t, std::set<uint32_t>> unsettled_;
  std::map<int32_t, std::set<uint32_t>> unsettled_in_transaction_;
};

}  // namespace pbstore

#endif
