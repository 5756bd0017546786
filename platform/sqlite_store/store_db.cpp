#include "store_db.h"

#include <cerrno>
#include <chrono>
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

constexpr int schema_version = 1;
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
    "  document TEXT NOT NULL,"
    "  PRIMARY KEY (book, position)) WITHOUT ROWID;"
    "CREATE UNIQUE INDEX IF NOT EXISTS entries_by_uid ON entries(book, uid);"
    "CREATE TABLE IF NOT EXISTS uid_counters("
    "  book INTEGER PRIMARY KEY,"
    "  next INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings("
    "  name TEXT PRIMARY KEY,"
    "  value INTEGER);";

bool is_absolute(const char *path) { return path && path[0] == '/'; }

// mkdir -p for the folders of the default path, owner only.
void make_folders(const std::string &file) {
  for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
    const std::string folder = file.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw store_error(storage_error, "cannot create " + folder + ": " + std::strerror(errno));
  }
}

bool default_path_in_use() {
  const char *explicit_path = std::getenv("PHONEBOOK_DB");
  return !(explicit_path && *explicit_path);
}

}  // namespace

std::string database_path() {
  if (const char *explicit_path = std::getenv("PHONEBOOK_DB"); explicit_path && *explicit_path)
    return explicit_path;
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

file_lock::file_lock(const std::string &path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ == -1)
    throw store_error(storage_error, "cannot open the lock file " + path + ": " + std::strerror(errno));
}

file_lock::~file_lock() {
  if (fd_ != -1) close(fd_);
}

bool file_lock::acquire(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    if (fcntl(fd_, F_SETLK, &request) == 0) return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR)
      throw store_error(storage_error, std::string("cannot lock the store: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(16)) pause *= 2;
  }
}

void file_lock::release() {
  struct flock request {};
  request.l_type = F_UNLCK;
  request.l_whence = SEEK_SET;
  fcntl(fd_, F_SETLK, &request);
}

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
  int64_t integer(int column) const { return s_.integer(column); }
  std::string text(int column) const { return s_.text(column); }
  bool is_null(int column) const { return s_.is_null(column); }

 private:
  sqlite::statement &s_;
};

namespace {

sqlite::database open_database(const std::string &path, bool create) {
  if (create) {
    if (default_path_in_use()) make_folders(path);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd == -1)
      throw store_error(storage_error, "cannot create " + path + ": " + std::strerror(errno));
    close(fd);
  } else if (access(path.c_str(), F_OK) != 0) {
    throw store_error(storage_error, "no phonebook database at " + path);
  }
  try {
    return sqlite::database(path, SQLITE_OPEN_READWRITE);
  } catch (const sqlite::error &e) {
    throw store_error(storage_error, e.what());
  }
}

}  // namespace

store_db::store_db(const std::string &path, bool create)
    : path_(path), db_(open_database(path, create)), lock_(path + ".lock") {
  db_.set_busy_timeout(lock_timeout_ms());
  int64_t version = 0;
  try {
    auto c = query("PRAGMA user_version");
    if (c.step()) version = c.integer(0);
  } catch (const sqlite::error &e) {
    throw store_error(storage_error, path + " is not a phonebook database: " + e.what());
  }
  if (version != schema_version) {
    if (!create || version != 0)
      throw store_error(storage_error, path + " is not a phonebook database of this version");
    // Several processes may meet a new database at once: one makes it.
    if (!lock_.acquire(lock_timeout_ms()))
      throw store_error(lock_busy, "the store lock is taken; cannot set up " + path);
    try {
      create_schema();
    } catch (...) {
      lock_.release();
      throw;
    }
    lock_.release();
  }
  db_.execute("PRAGMA synchronous=FULL");
  reads_ = std::make_unique<read_ahead>(*this);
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
  db_.execute(schema_sql);
  {
    auto c = query("INSERT OR IGNORE INTO books(id, name, modified) VALUES (?1, ?2, ?3)");
    c.bind(1, first_book).bind(2, std::string("Phonebook")).bind(3, now()).run();
  }
  {
    auto c = query("INSERT OR IGNORE INTO books(id, name, modified) VALUES (?1, ?2, ?3)");
    c.bind(1, internal_numbers_book).bind(2, std::string("Internal numbers")).bind(3, now()).run();
  }
  db_.execute("PRAGMA user_version=1");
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
  auto c = query("DELETE FROM books WHERE id = ?1");
  c.bind(1, id).run();
}

void store_db::touch_book(int32_t id) {
  auto c = query("UPDATE books SET modified = ?2 WHERE id = ?1");
  c.bind(1, id).bind(2, now()).run();
}

int32_t store_db::entry_count(int32_t book) {
  // Positions run without gaps, so the count is one past the largest: a
  // keyed lookup, not a scan.
  auto c = query("SELECT max(position) FROM entries WHERE book = ?1");
  c.bind(1, book);
  if (!c.step() || c.is_null(0)) return 0;
  return static_cast<int32_t>(c.integer(0) + 1);
}

std::optional<located_entry> store_db::entry_at(int32_t book, int32_t position) {
  auto c = query("SELECT uid, document FROM entries WHERE book = ?1 AND position = ?2");
  c.bind(1, book).bind(2, position);
  if (!c.step()) return std::nullopt;
  return located_entry{position, static_cast<uint32_t>(c.integer(0)), c.text(1)};
}

std::optional<located_entry> store_db::entry_by_uid(int32_t book, uint32_t uid) {
  auto c = query("SELECT position, document FROM entries WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!c.step()) return std::nullopt;
  return located_entry{static_cast<int32_t>(c.integer(0)), uid, c.text(1)};
}

void store_db::entries_from(int32_t book, int32_t position, int32_t limit, size_t bytes,
                            std::vector<located_entry> &out) {
  auto c = query("SELECT position, uid, document FROM entries"
                 " WHERE book = ?1 AND position >= ?2 ORDER BY position LIMIT ?3");
  c.bind(1, book).bind(2, position).bind(3, limit);
  size_t taken = 0;
  while (taken <= bytes && c.step()) {
    out.push_back({static_cast<int32_t>(c.integer(0)), static_cast<uint32_t>(c.integer(1)), c.text(2)});
    taken += out.back().document.size();
  }
}

std::vector<std::string> store_db::documents(std::optional<int32_t> book) {
  auto c = query(book ? "SELECT document FROM entries WHERE book = ?1 ORDER BY position"
                      : "SELECT document FROM entries ORDER BY book, position");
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
    auto c = query("SELECT max(uid) FROM entries WHERE book = ?1");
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
  auto c = query("INSERT INTO entries(book, position, uid, document) VALUES (?1, ?2, ?3, ?4)");
  c.bind(1, book).bind(2, position).bind(3, static_cast<int64_t>(uid)).bind(4, document).run();
  return position;
}

void store_db::replace_entry(int32_t book, int32_t position, const std::string &document) {
  auto c = query("UPDATE entries SET document = ?3 WHERE book = ?1 AND position = ?2");
  c.bind(1, book).bind(2, position).bind(3, document).run();
}

void store_db::delete_entry(int32_t book, int32_t position) {
  {
    auto c = query("DELETE FROM entries WHERE book = ?1 AND position = ?2");
    c.bind(1, book).bind(2, position).run();
  }
  // Close the gap in two steps, through negative positions, so that no
  // intermediate row collides with a position still in use.
  {
    auto c = query("UPDATE entries SET position = -1 - position WHERE book = ?1 AND position > ?2");
    c.bind(1, book).bind(2, position).run();
  }
  auto c = query("UPDATE entries SET position = -2 - position WHERE book = ?1 AND position < 0");
  c.bind(1, book).run();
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
  {
    sqlite::statement s(db_,
                        "SELECT book, uid, count(*) FROM entries GROUP BY book, uid"
                        " HAVING count(*) > 1");
    while (s.step())
      problems.push_back("book " + std::to_string(s.integer(0)) + ": unique id " +
                         std::to_string(s.integer(1)) + " is held by " +
                         std::to_string(s.integer(2)) + " entries");
  }
  {
    sqlite::statement s(db_,
                        "SELECT e.book, max(e.uid), c.next FROM entries e"
                        " LEFT JOIN uid_counters c ON c.book = e.book GROUP BY e.book");
    while (s.step())
      if (s.is_null(2) || s.integer(2) <= s.integer(1))
        problems.push_back("book " + std::to_string(s.integer(0)) +
                           ": the unique id counter is not past the ids in use");
  }
  {
    sqlite::statement s(db_, "SELECT book, position, uid, document FROM entries"
                             " ORDER BY book, position");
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
