#include "store_db.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "document.h"
#include "read_ahead.h"

namespace pbstore {

namespace {

constexpr int schema_version = 2;
constexpr int default_lock_timeout_ms = 5000;
constexpr int64_t uid_limit = 4294967295;  // ids run from 1 to 4294967294

const char schema_sql[] =
    "CREATE TABLE IF NOT EXISTS books("
    "  id INTEGER PRIMARY KEY CHECK (id BETWEEN 0 AND 255),"
    "  name TEXT NOT NULL,"
    "  modified INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entries("
    "  book INTEGER NOT NULL,"
    "  position INTEGER NOT NULL,"
    "  uid INTEGER NOT NULL,"
    "  PRIMARY KEY (book, position)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS documents("
    "  book INTEGER NOT NULL,"
    "  uid INTEGER NOT NULL,"
    "  document TEXT NOT NULL,"
    "  PRIMARY KEY (book, uid)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS uid_counters("
    "  book INTEGER PRIMARY KEY,"
    "  next INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings("
    "  name TEXT PRIMARY KEY,"
    "  value INTEGER);";

// Version 1 kept each document in its entry's row: the rows split in two.
const char upgrade_from_1_sql[] =
    "ALTER TABLE entries RENAME TO entries_1;"
    "DROP INDEX IF EXISTS entries_by_uid;"
    "CREATE TABLE entries("
    "  book INTEGER NOT NULL,"
    "  position INTEGER NOT NULL,"
    "  uid INTEGER NOT NULL,"
    "  PRIMARY KEY (book, position)) WITHOUT ROWID;"
    "CREATE TABLE documents("
    "  book INTEGER NOT NULL,"
    "  uid INTEGER NOT NULL,"
    "  document TEXT NOT NULL,"
    "  PRIMARY KEY (book, uid)) WITHOUT ROWID;"
    "INSERT INTO entries(book, position, uid) SELECT book, position, uid FROM entries_1;"
    "INSERT INTO documents(book, uid, document) SELECT book, uid, document FROM entries_1;"
    "DROP TABLE entries_1;";

bool is_absolute(const char *path) { return path && path[0] == '/'; }

// A relative path resolved against the working folder, remembered for as
// long as the configured text stays the same.  Plain arrays: the cache
// lives as long as the library and must not leave a heap block behind
// when it is unloaded.
struct resolved_path_cache {
  std::mutex mutex;
  char configured[PATH_MAX];
  char resolved[PATH_MAX];
};

std::string absolute_path(const std::string &configured) {
  if (configured[0] == '/') return configured;
  static resolved_path_cache cache;
  std::lock_guard guard(cache.mutex);
  if (configured == cache.configured) return cache.resolved;
  char folder[PATH_MAX];
  if (!getcwd(folder, sizeof folder))
    throw store_error(storage_error, "cannot resolve " + configured + ": " + std::strerror(errno));
  const std::string resolved = std::string(folder) + "/" + configured;
  if (configured.size() >= sizeof cache.configured || resolved.size() >= sizeof cache.resolved)
    throw store_error(storage_error, "the database path is too long");
  std::memcpy(cache.configured, configured.c_str(), configured.size() + 1);
  std::memcpy(cache.resolved, resolved.c_str(), resolved.size() + 1);
  return resolved;
}

}  // namespace

std::string database_path() {
  if (const char *explicit_path = std::getenv("PHONEBOOK_DB"); explicit_path && *explicit_path)
    return absolute_path(explicit_path);
  if (const char *data = std::getenv("XDG_DATA_HOME"); is_absolute(data))
    return std::string(data) + "/phonebook/phonebook.db";
  const char *home = std::getenv("HOME");
  if (!is_absolute(home)) {
    const passwd *user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!is_absolute(home))
    throw store_error(storage_error, "no PHONEBOOK_DB, XDG_DATA_HOME or home folder");
  return std::string(home) + "/.local/share/phonebook/phonebook.db";
}

int lock_timeout_ms() {
  const char *text = std::getenv("PHONEBOOK_LOCK_TIMEOUT_MS");
  if (!text || !*text) return default_lock_timeout_ms;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 600000) return default_lock_timeout_ms;
  return static_cast<int>(value);
}

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// A cached statement in use: reset when the cursor goes, so that no read
// stays open between calls.
class store_db::cursor {
 public:
  explicit cursor(sqlite::statement &s) : s_(s) {}
  cursor(const cursor &) = delete;
  cursor &operator=(const cursor &) = delete;
  ~cursor() { s_.reset(); }
  cursor &bind(int index, int64_t value) { s_.bind(index, value); return *this; }
  cursor &bind(int index, const std::string &text) { s_.bind(index, text); return *this; }
  bool step() { return s_.step(); }
  void run() { s_.run(); }
  // Ready to run again with new parameters.
  void reset() { s_.reset(); }
  int64_t integer(int column) const { return s_.integer(column); }
  std::string text(int column) const { return s_.text(column); }
  bool is_null(int column) const { return s_.is_null(column); }

 private:
  sqlite::statement &s_;
};

namespace {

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
    if (version == 1 && read_only_)
      throw store_error(storage_error, path + " is of an older version, which a process that"
                                             " may write it upgrades when it opens it");
    if ((!create && version != 1) || version < 0 || version > schema_version || read_only_)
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
  reads_ = std::make_unique<read_ahead>(*this);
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
  if (version == 1) {
    db_.execute(upgrade_from_1_sql);
    db_.execute("PRAGMA user_version=2");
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
  db_.execute("PRAGMA user_version=2");
  t.commit();
}

store_db::cursor store_db::query(const char *sql) {
  auto &slot = statements_[sql];
  if (!slot) slot = std::make_unique<sqlite::statement>(db_, sql);
  return cursor(*slot);
}

std::optional<book_info> store_db::book(int32_t id) {
  auto c = query("SELECT name, modified FROM books WHERE id = ?1");
  c.bind(1, id);
  if (!c.step()) return std::nullopt;
  return book_info{id, c.text(0), static_cast<int32_t>(c.integer(1))};
}

int32_t store_db::next_book(int32_t id) {
  auto c = query("SELECT min(id) FROM books WHERE id > ?1");
  c.bind(1, id);
  if (!c.step() || c.is_null(0)) return -1;
  return static_cast<int32_t>(c.integer(0));
}

int32_t store_db::free_book_id() {
  auto c = query("SELECT id FROM books WHERE id BETWEEN 1 AND 254 ORDER BY id");
  int32_t candidate = 1;
  while (c.step()) {
    if (c.integer(0) != candidate) break;
    ++candidate;
  }
  return candidate <= last_ordinary_book ? candidate : -1;
}

void store_db::add_book(int32_t id, const std::string &name) {
  auto c = query("INSERT INTO books(id, name, modified) VALUES (?1, ?2, ?3)");
  c.bind(1, id).bind(2, name).bind(3, now()).run();
}

void store_db::rename_book(int32_t id, const std::string &name) {
  auto c = query("UPDATE books SET name = ?2, modified = ?3 WHERE id = ?1");
  c.bind(1, id).bind(2, name).bind(3, now()).run();
}

void store_db::delete_book(int32_t id) {
  {
    auto c = query("DELETE FROM entries WHERE book = ?1");
    c.bind(1, id).run();
  }
  {
    auto c = query("DELETE FROM documents WHERE book = ?1");
    c.bind(1, id).run();
  }
  auto c = query("DELETE FROM books WHERE id = ?1");
  c.bind(1, id).run();
}

void store_db::touch_book(int32_t id) {
  auto c = query("UPDATE books SET modified = ?2 WHERE id = ?1");
  c.bind(1, id).bind(2, now()).run();
}

int32_t store_db::entry_count(int32_t book) {
  close_gaps(book);
  // Positions run without gaps, so the count is one past the largest: a
  // keyed lookup, not a scan.
  auto c = query("SELECT max(position) FROM entries WHERE book = ?1");
  c.bind(1, book);
  if (!c.step() || c.is_null(0)) return 0;
  return static_cast<int32_t>(c.integer(0) + 1);
}

std::optional<located_entry> store_db::entry_at(int32_t book, int32_t position) {
  close_gaps(book);
  auto c = query("SELECT e.uid, d.document FROM entries e"
                 " JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                 " WHERE e.book = ?1 AND e.position = ?2");
  c.bind(1, book).bind(2, position);
  if (!c.step()) return std::nullopt;
  return located_entry{position, static_cast<uint32_t>(c.integer(0)), c.text(1)};
}

std::optional<uint32_t> store_db::uid_at(int32_t book, int32_t position) {
  close_gaps(book);
  auto c = query("SELECT uid FROM entries WHERE book = ?1 AND position = ?2");
  c.bind(1, book).bind(2, position);
  if (!c.step()) return std::nullopt;
  return static_cast<uint32_t>(c.integer(0));
}

std::optional<std::string> store_db::document_by_uid(int32_t book, uint32_t uid) {
  auto c = query("SELECT document FROM documents WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!c.step()) return std::nullopt;
  return c.text(0);
}

void store_db::entries_from(int32_t book, int32_t position, int32_t limit, size_t bytes,
                            std::vector<located_entry> &out) {
  close_gaps(book);
  auto c = query("SELECT e.position, e.uid, d.document FROM entries e"
                 " JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                 " WHERE e.book = ?1 AND e.position >= ?2 ORDER BY e.position LIMIT ?3");
  c.bind(1, book).bind(2, position).bind(3, limit);
  size_t taken = 0;
  while (taken <= bytes && c.step()) {
    out.push_back({static_cast<int32_t>(c.integer(0)), static_cast<uint32_t>(c.integer(1)), c.text(2)});
    taken += out.back().document.size();
  }
}

std::vector<std::string> store_db::documents(std::optional<int32_t> book) {
  // The order of the entries: deleted entries whose gap is still open have
  // no document and drop out of the join.
  auto c = query(book ? "SELECT d.document FROM entries e"
                        " JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                        " WHERE e.book = ?1 ORDER BY e.position"
                      : "SELECT d.document FROM entries e"
                        " JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                        " ORDER BY e.book, e.position");
  if (book) c.bind(1, *book);
  std::vector<std::string> all;
  while (c.step()) all.push_back(c.text(0));
  return all;
}

uint32_t store_db::take_unique_id(int32_t book) {
  int64_t next = 1;
  {
    auto c = query("SELECT next FROM uid_counters WHERE book = ?1");
    c.bind(1, book);
    if (c.step()) next = c.integer(0);
  }
  {
    // A counter lost or set back (a database edited by hand) never hands
    // out an id in use.
    auto c = query("SELECT max(uid) FROM documents WHERE book = ?1");
    c.bind(1, book);
    if (c.step() && !c.is_null(0) && c.integer(0) >= next) next = c.integer(0) + 1;
  }
  if (next >= uid_limit) throw store_error(full, "the unique ids of the book are spent");
  auto c = query("INSERT INTO uid_counters(book, next) VALUES (?1, ?2)"
                 " ON CONFLICT(book) DO UPDATE SET next = excluded.next");
  c.bind(1, book).bind(2, next + 1).run();
  return static_cast<uint32_t>(next);
}

int32_t store_db::append_entry(int32_t book, uint32_t uid, const std::string &document) {
  const int32_t position = entry_count(book);
  {
    auto c = query("INSERT INTO documents(book, uid, document) VALUES (?1, ?2, ?3)");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).bind(3, document).run();
  }
  auto c = query("INSERT INTO entries(book, position, uid) VALUES (?1, ?2, ?3)");
  c.bind(1, book).bind(2, position).bind(3, static_cast<int64_t>(uid)).run();
  return position;
}

void store_db::replace_document(int32_t book, uint32_t uid, const std::string &document) {
  auto c = query("UPDATE documents SET document = ?3 WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid)).bind(3, document).run();
}

void store_db::delete_entry(int32_t book, uint32_t uid) {
  // The entry's row in the order stays behind, without a document, until
  // the gaps of the book are closed.
  auto c = query("DELETE FROM documents WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid)).run();
  unsettled_[book].insert(uid);
  unsettled_in_transaction_[book].insert(uid);
}

bool store_db::has_document(int32_t book, uint32_t uid) {
  auto c = query("SELECT 1 FROM documents WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  return c.step();
}

void store_db::close_gaps(int32_t book) {
  const auto found = unsettled_.find(book);
  if (found == unsettled_.end()) return;
  const std::set<uint32_t> deleted = std::move(found->second);
  unsettled_.erase(found);
  // The order as it stands, and the uids that keep a place in it: a row of
  // a deleted uid is a gap unless a rolled back call brought its document
  // back.
  std::vector<uint32_t> order, kept;
  {
    auto c = query("SELECT uid FROM entries WHERE book = ?1 ORDER BY position");
    c.bind(1, book);
    while (c.step()) order.push_back(static_cast<uint32_t>(c.integer(0)));
  }
  for (const uint32_t uid : order)
    if (!deleted.count(uid) || has_document(book, uid)) kept.push_back(uid);
  // The places stay where they are and take the uid of the entry that
  // moves up into them (the row keys never change, so no row meets
  // another); the places past the last entry go.
  {
    auto c = query("UPDATE entries SET uid = ?3 WHERE book = ?1 AND position = ?2");
    for (size_t i = 0; i < kept.size(); ++i) {
      if (order[i] == kept[i]) continue;
      c.bind(1, book).bind(2, static_cast<int64_t>(i)).bind(3, static_cast<int64_t>(kept[i])).run();
      c.reset();
    }
  }
  auto c = query("DELETE FROM entries WHERE book = ?1 AND position >= ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(kept.size())).run();
}

void store_db::settle() {
  while (!unsettled_.empty()) close_gaps(unsettled_.begin()->first);
}

void store_db::call_undone() { unsettled_ = unsettled_in_transaction_; }

void store_db::transaction_ended() {
  unsettled_.clear();
  unsettled_in_transaction_.clear();
}

std::optional<int32_t> store_db::saved_selection() {
  auto c = query("SELECT value FROM settings WHERE name = 'selected_book'");
  if (!c.step() || c.is_null(0)) return std::nullopt;
  return static_cast<int32_t>(c.integer(0));
}

void store_db::save_selection(int32_t book) {
  auto c = query("INSERT INTO settings(name, value) VALUES ('selected_book', ?1)"
                 " ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  c.bind(1, book).run();
}

std::vector<std::string> store_db::check() {
  std::vector<std::string> problems;
  {
    sqlite::statement s(db_, "PRAGMA integrity_check");
    while (s.step()) {
      const std::string line = s.text(0);
      if (line != "ok") problems.push_back("integrity: " + line);
    }
  }
  for (int32_t required : {first_book, internal_numbers_book})
    if (!book(required)) problems.push_back("book " + std::to_string(required) + " is missing");
  {
    sqlite::statement s(db_,
                        "SELECT book, count(*), min(position), max(position) FROM entries"
                        " GROUP BY book");
    while (s.step()) {
      const int64_t b = s.integer(0), count = s.integer(1);
      if (!this->book(static_cast<int32_t>(b)))
        problems.push_back("entries of book " + std::to_string(b) + ", which does not exist");
      if (s.integer(2) != 0 || s.integer(3) != count - 1)
        problems.push_back("book " + std::to_string(b) + ": positions of " + std::to_string(count) +
                           " entries run from " + std::to_string(s.integer(2)) + " to " +
                           std::to_string(s.integer(3)));
    }
  }
  // One problem per row of each query.
  const auto per_row = [&](const char *sql, auto describe) {
    sqlite::statement s(db_, sql);
    while (s.step()) problems.push_back(describe(s));
  };
  const auto number = [](const sqlite::statement &s, int column) {
    return std::to_string(s.integer(column));
  };
  per_row("SELECT book, uid, count(*) FROM entries GROUP BY book, uid HAVING count(*) > 1",
          [&](const sqlite::statement &s) {
            return "book " + number(s, 0) + ": unique id " + number(s, 1) + " is held by " +
                   number(s, 2) + " entries";
          });
  per_row("SELECT e.book, e.position, e.uid FROM entries e WHERE NOT EXISTS"
          " (SELECT 1 FROM documents d WHERE d.book = e.book AND d.uid = e.uid)"
          " ORDER BY e.book, e.position",
          [&](const sqlite::statement &s) {
            return "book " + number(s, 0) + " entry " + number(s, 1) + ": unique id " +
                   number(s, 2) + " has no document";
          });
  per_row("SELECT d.book, d.uid FROM documents d WHERE NOT EXISTS"
          " (SELECT 1 FROM entries e WHERE e.book = d.book AND e.uid = d.uid)"
          " ORDER BY d.book, d.uid",
          [&](const sqlite::statement &s) {
            return "book " + number(s, 0) + ": the document of unique id " + number(s, 1) +
                   " belongs to no entry";
          });
  {
    sqlite::statement s(db_,
                        "SELECT d.book, max(d.uid), c.next FROM documents d"
                        " LEFT JOIN uid_counters c ON c.book = d.book GROUP BY d.book");
    while (s.step())
      if (s.is_null(2) || s.integer(2) <= s.integer(1))
        problems.push_back("book " + std::to_string(s.integer(0)) +
                           ": the unique id counter is not past the ids in use");
  }
  {
    sqlite::statement s(db_, "SELECT e.book, e.position, e.uid, d.document FROM entries e"
                             " JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                             " ORDER BY e.book, e.position");
    while (s.step()) {
      const std::string where = "book " + std::to_string(s.integer(0)) + " entry " +
                                std::to_string(s.integer(1));
      const std::string text = s.text(3);
      pbdoc::tree tree = pbdoc::parse(text.c_str());
      if (!tree) {
        problems.push_back(where + ": the document does not parse");
        continue;
      }
      const auto uid = pbdoc::unique_id_of(tree.get());
      if (!uid || *uid != static_cast<uint32_t>(s.integer(2)))
        problems.push_back(where + ": the document's uniqueid differs from the store's");
    }
  }
  return problems;
}

}  // namespace pbstore
