// Opening the database: its files under the ownership rules, the tables of
// a new database and the upgrades of older ones.
//
// Versions 1 and 2 kept each book in the order of arrival, by position
// (version 2 with the documents in a table of their own); version 3 kept
// each book in name order (order_key.h), an entry's row keyed by its order
// key and a sequence number that keeps equal keys in the order they took
// their place; version 4 added the chunks that count the order.  Version 5
// keys each entry's row by its unique id, the key beside the document, and
// has the chunks list the order (store_order.cpp), so that a write that
// moves an entry rewrites small chunk rows instead of moving its document
// through the table.  An upgrade keeps the entries of equal keys in their
// old order.
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "book_walk.h"
#include "document.h"
#include "store_db.h"

namespace pbstore {

namespace {

constexpr int schema_version = 5;

// Each entry with its order key and sequence number, its row kept where
// its key was when it came (home_nameless, home_key; the uid tells equal
// ones apart), so that a read in name order mostly walks the table in its
// own order, and a write that moves the entry changes its row in place.
// chunks cuts each book's order into runs, each listing its entries' ids
// in order, and counts them: an index is the sum of the chunks before plus
// the place in its own chunk's list.
#define PB_ENTRIES_TABLE                                  \
  "CREATE TABLE entries("                                 \
  "  book INTEGER NOT NULL,"                              \
  "  home_nameless INTEGER NOT NULL,"                     \
  "  home_key TEXT NOT NULL,"                             \
  "  uid INTEGER NOT NULL,"                               \
  "  nameless INTEGER NOT NULL,"                          \
  "  name_key TEXT NOT NULL,"                             \
  "  seq INTEGER NOT NULL,"                               \
  "  document TEXT NOT NULL,"                             \
  "  PRIMARY KEY (book, home_nameless, home_key, uid)) WITHOUT ROWID;"
#define PB_ENTRY_INDEXES                                      \
  "CREATE UNIQUE INDEX entries_by_uid ON entries(book, uid);" \
  "CREATE TABLE chunks("                                      \
  "  book INTEGER NOT NULL,"                                  \
  "  chunk INTEGER NOT NULL,"                                 \
  "  size INTEGER NOT NULL,"                                  \
  "  first_nameless INTEGER NOT NULL,"                        \
  "  first_key TEXT NOT NULL,"                                \
  "  first_seq INTEGER NOT NULL,"                             \
  "  members BLOB NOT NULL,"                                  \
  "  PRIMARY KEY (book, chunk)) WITHOUT ROWID;"               \
  "CREATE INDEX chunks_by_first ON chunks(book, first_nameless, first_key, first_seq);"

const char schema_sql[] =
    "CREATE TABLE books("
    "  id INTEGER PRIMARY KEY CHECK (id BETWEEN 0 AND 255),"
    "  name TEXT NOT NULL,"
    "  modified INTEGER NOT NULL);"
    PB_ENTRIES_TABLE
    PB_ENTRY_INDEXES
    "CREATE TABLE uid_counters("
    "  book INTEGER PRIMARY KEY,"
    "  next INTEGER NOT NULL);"
    "CREATE TABLE settings("
    "  name TEXT PRIMARY KEY,"
    "  value INTEGER);";

// The old entries as (book, position, uid, document), by position, in a
// table or view named old_entries; version 2 kept the documents in a table
// of their own.
const char old_entries_of_1_sql[] = "ALTER TABLE entries RENAME TO old_entries;";
const char old_entries_of_2_sql[] =
    "ALTER TABLE entries RENAME TO entries_2;"
    "CREATE TEMP VIEW old_entries AS SELECT e.book, e.position, e.uid, d.document"
    "  FROM entries_2 e JOIN documents d ON d.book = e.book AND d.uid = e.uid;";
// Version 3 kept the name order without chunks; its order gives the
// positions.
const char old_entries_of_3_sql[] =
    "ALTER TABLE entries RENAME TO entries_3;"
    "DROP INDEX IF EXISTS entries_in_order;"
    "CREATE TEMP VIEW old_entries AS SELECT book, row_number() OVER"
    "  (PARTITION BY book ORDER BY nameless, name_key, seq) - 1 AS position, uid, document"
    "  FROM entries_3;";
// Version 4 kept the order in the entries table itself, with chunks that
// only counted it; its keys carry over.
const char old_entries_of_4_sql[] =
    "ALTER TABLE entries RENAME TO entries_4;"
    "DROP INDEX IF EXISTS entries_by_uid;"
    "DROP TABLE chunks;";
const char copy_entries_of_4_sql[] =
    "INSERT INTO entries(book, home_nameless, home_key, uid, nameless, name_key, seq, document)"
    "  SELECT book, nameless, name_key, uid, nameless, name_key, seq, document FROM entries_4;"
    "DROP TABLE entries_4;";
const char drop_old_entries_of_1_sql[] = "DROP TABLE old_entries;";
const char drop_old_entries_of_3_sql[] = "DROP VIEW old_entries; DROP TABLE entries_3;";
const char drop_old_entries_of_2_sql[] =
    "DROP VIEW old_entries; DROP TABLE entries_2; DROP TABLE documents;";
const char new_entries_sql[] = "DROP INDEX IF EXISTS entries_by_uid;" PB_ENTRIES_TABLE;
const char new_indexes_sql[] = PB_ENTRY_INDEXES;

// The database file, opened after the checks of store_files.h: made when
// missing (create), never through a symbolic link, owned as the policy
// demands.  read_only: the file or its mount cannot be written.
sqlite::database open_database(const std::string &path, bool create, const access_policy &policy,
                               bool &read_only) {
  struct stat checked {};
  if (create) {
    make_folders(path);
  } else if (lstat(path.c_str(), &checked) != 0) {
    throw store_error(storage_error, "no phonebook database at " + path);
  }
  const int fd = open_store_file(path, create, policy, true, &read_only);
  fstat(fd, &checked);
  close(fd);
  check_companion_files(path, policy);
  const int flags =
      (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW;
  try {
    sqlite::database db(path, flags);
    struct stat opened {};
    if (stat(path.c_str(), &opened) != 0 || opened.st_dev != checked.st_dev ||
        opened.st_ino != checked.st_ino)
      throw store_error(storage_error, path + " was replaced while it was opened");
    return db;
  } catch (const sqlite::error &e) {
    throw store_error(storage_error, e.what());
  }
}

// A database on a read-only mount, where SQLite cannot make the -shm file
// that a WAL database is read through: read as a file nobody changes.
sqlite::database open_immutable(const std::string &path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  try {
    return sqlite::database(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
  } catch (const sqlite::error &e) {
    throw store_error(storage_error, e.what());
  }
}

int64_t schema_version_of(sqlite::database &db) {
  sqlite::statement s(db, "PRAGMA user_version");
  return s.step() ? s.integer(0) : 0;
}

// Fills the new entries table from the old entries in position order: the
// position becomes the sequence number, so equal names keep their order.
// The chunks are made afterwards, in the new order.
void order_by_name(store_db &db) {
  auto rows = db.query("SELECT book, position, uid, document FROM old_entries"
                       " ORDER BY book, position");
  auto insert = db.query("INSERT INTO entries(book, home_nameless, home_key, nameless, name_key,"
                         " seq, uid, document) VALUES (?1, ?2, ?3, ?2, ?3, ?4, ?5, ?6)");
  while (rows.step()) {
    const std::string text = rows.text(3);
    pbdoc::tree tree = pbdoc::parse(text.c_str());
    const order_key key = tree ? order_key_of(tree.get()) : order_key{};
    insert.bind(1, rows.integer(0)).bind(2, key.nameless ? 1 : 0).bind(3, key.folded)
        .bind(4, rows.integer(1)).bind(5, rows.integer(2)).bind(6, text).run();
    insert.reset();
  }
}

}  // namespace

store_db::store_db(const std::string &path, bool create)
    : path_(path), policy_(policy_for(path)),
      db_(open_database(path, create, policy_, read_only_)) {
  db_.set_busy_timeout(lock_timeout_ms());
  int64_t version = 0;
  try {
    version = schema_version_of(db_);
  } catch (const sqlite::error &e) {
    if (!read_only_) throw store_error(storage_error, path + " is not a phonebook database: " + e.what());
    try {
      db_ = open_immutable(path);
      version = schema_version_of(db_);
    } catch (const std::exception &again) {
      throw store_error(storage_error, "cannot read " + path + ": " + again.what());
    }
  }
  check_companion_files(path, policy_);
  if (version != schema_version) {
    const bool older = version >= 1 && version < schema_version;
    if (older && read_only_)
      throw store_error(storage_error, path + " is of an older version, which a process that"
                                             " may write it upgrades when it opens it");
    if ((!create && !older) || version < 0 || version > schema_version || read_only_)
      throw store_error(storage_error, path + " is not a phonebook database of this version");
    // Several processes may meet a new database at once: one makes it.
    if (!lock().acquire_within(lock_timeout_ms()))
      throw store_error(lock_busy, "the store lock is taken; cannot set up " + path);
    try {
      create_schema();
    } catch (...) {
      lock().release();
      throw;
    }
    lock().release();
  }
  if (!read_only_) db_.execute("PRAGMA synchronous=FULL");
  walks_ = std::make_unique<book_walk>(*this);
}

file_lock &store_db::lock() {
  if (!lock_) {
    if (read_only_) throw store_error(storage_error, path_ + " is read-only");
    lock_ = std::make_unique<file_lock>(path_ + lock_file_suffix, policy_);
  }
  return *lock_;
}

void store_db::forget_lock_in_child() {
  if (lock_) lock_->forget_in_child();
}

store_db::~store_db() = default;

void store_db::create_schema() {
  db_.execute("PRAGMA journal_mode=WAL");
  sqlite::transaction t(db_);
  int64_t version = 0;
  {
    auto c = query("PRAGMA user_version");
    if (c.step()) version = c.integer(0);
  }
  if (version == schema_version) return;  // another process made it first
  if (version >= 1 && version <= 3) {
    static const char *const old_entries[] = {old_entries_of_1_sql, old_entries_of_2_sql,
                                              old_entries_of_3_sql};
    static const char *const drop_old[] = {drop_old_entries_of_1_sql, drop_old_entries_of_2_sql,
                                           drop_old_entries_of_3_sql};
    db_.execute(old_entries[version - 1]);
    db_.execute(new_entries_sql);
    order_by_name(*this);
    db_.execute(drop_old[version - 1]);
    db_.execute(new_indexes_sql);
    make_chunks();
    db_.execute("PRAGMA user_version=5");
    t.commit();
    return;
  }
  if (version == 4) {
    db_.execute(old_entries_of_4_sql);
    db_.execute(new_entries_sql);
    db_.execute(new_indexes_sql);
    db_.execute(copy_entries_of_4_sql);
    make_chunks();
    db_.execute("PRAGMA user_version=5");
    t.commit();
    return;
  }
  db_.execute(schema_sql);
  {
    auto c = query("INSERT OR IGNORE INTO books(id, name, modified) VALUES (?1, ?2, ?3)");
    c.bind(1, first_book).bind(2, std::string("Phonebook")).bind(3, now()).run();
  }
  {
    auto c = query("INSERT OR IGNORE INTO books(id, name, modified) VALUES (?1, ?2, ?3)");
    c.bind(1, internal_numbers_book).bind(2, std::string("Internal numbers")).bind(3, now()).run();
  }
  db_.execute("PRAGMA user_version=5");
  t.commit();
}

store_db::cursor store_db::query(const char *sql) {
  auto &slot = statements_[sql];
  if (!slot) slot = std::make_unique<sqlite::statement>(db_, sql);
  return cursor(*slot);
}

}  // namespace pbstore
