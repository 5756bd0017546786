/*
 * Wraps SQLite handles in owning objects and turns failing result codes into exceptions. A
 * statement is prepared, bound, stepped and read column by column, then reset before it runs with
 * new values. Transactions and savepoints send their fixed SQL through statements the connection
 * keeps prepared. Their destructors use the variant that returns a code, so leaving a scope by an
 * exception undoes the work without throwing again.
 */
#include "sqlite.h"

namespace sqlite {

namespace {

[[noreturn]] void fail(sqlite3 *db, int code, const char *what) {
  throw error(code, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

}  // namespace

database::database(const std::string &path, int flags) {
  sqlite3 *db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must be closed. Owning it
  // before the check covers that, and fail can still read its message. The handle is null when
  // memory ran out.
  handle_.reset(db);
  if (rc != SQLITE_OK) fail(db, rc, ("cannot open " + path).c_str());
  // Later errors carry the detailed code, with the basic one in the low eight bits: 517
  // (SQLITE_BUSY_SNAPSHOT) & 255 is 5 (SQLITE_BUSY).
  sqlite3_extended_result_codes(db, 1);
}

void database::execute(const char *sql) {
  char *message = nullptr;
  const int rc = sqlite3_exec(handle(), sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The text is copied before SQLite's buffer is freed; the buffer may be null.
    const std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw error(rc, text);
  }
}

void database::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(handle(), milliseconds); }

std::string database::message() const { return sqlite3_errmsg(handle()); }

int database::try_run_kept(const char *sql) noexcept {
  try {
    // The map compares addresses, not text, so the SQL must stay in place unchanged, as a string
    // literal does. After a failed preparation the slot stays empty and the next call tries again.
    auto &slot = kept_[sql];
    if (!slot) {
      sqlite3_stmt *s = nullptr;
      const int rc = sqlite3_prepare_v2(handle(), sql, -1, &s, nullptr);
      if (rc != SQLITE_OK) return rc;
      slot.reset(s);
    }
    const int rc = sqlite3_step(slot.get());
    // Resetting at once leaves no kept statement active, which could hold locks or get in the way
    // of a later COMMIT. Its return value repeats the step's error, already held in rc.
    sqlite3_reset(slot.get());
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
  } catch (...) {
    return SQLITE_NOMEM;  // the map could not grow
  }
}

void database::run_kept(const char *sql) {
  const int rc = try_run_kept(sql);
  if (rc != SQLITE_OK) fail(handle(), rc, sql);
}

statement::statement(database &db, const char *sql) : db_(db) {
  sqlite3_stmt *s = nullptr;
  const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &s, nullptr);
  handle_.reset(s);
  if (rc != SQLITE_OK) fail(db.handle(), rc, "cannot prepare a statement");
}

statement &statement::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(handle_.get(), index, value);
  if (rc != SQLITE_OK) fail(db_.handle(), rc, "cannot bind");
  return *this;
}

statement &statement::bind(int index, const std::string &text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the statement
  // runs.
  const int rc = sqlite3_bind_text(handle_.get(), index, text.data(),
                                   static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_.handle(), rc, "cannot bind");
  return *this;
}

statement &statement::bind_blob(int index, const std::string &bytes) {
  const int rc = sqlite3_bind_blob(handle_.get(), index, bytes.data(),
                                   static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_.handle(), rc, "cannot bind");
  return *this;
}

statement &statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(handle_.get(), index);
  if (rc != SQLITE_OK) fail(db_.handle(), rc, "cannot bind");
  return *this;
}

bool statement::step() {
  const int rc = sqlite3_step(handle_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Read the message before the reset replaces it.
  const std::string text = sqlite3_errmsg(db_.handle());
  sqlite3_reset(handle_.get());
  throw error(rc, text);
}

int64_t statement::integer(int column) const { return sqlite3_column_int64(handle_.get(), column); }

std::string statement::text(int column) const {
  const auto *data = sqlite3_column_text(handle_.get(), column);
  // Asked after the text, because fetching it may convert the value and change its length. NULL
  // and an empty text both come back as an empty string; is_null tells them apart.
  const int size = sqlite3_column_bytes(handle_.get(), column);
  return data ? std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(size))
              : std::string();
}

std::string statement::blob(int column) const {
  const auto *data = sqlite3_column_blob(handle_.get(), column);
  const int size = sqlite3_column_bytes(handle_.get(), column);
  return data ? std::string(static_cast<const char *>(data), static_cast<size_t>(size))
              : std::string();
}

bool statement::is_null(int column) const {
  return sqlite3_column_type(handle_.get(), column) == SQLITE_NULL;
}

void statement::reset() {
  sqlite3_reset(handle_.get());
  // Bindings survive a reset. Clearing them makes a parameter that is not bound again NULL instead
  // of the last run's value.
  sqlite3_clear_bindings(handle_.get());
}

transaction::transaction(database &db) : db_(db) { db_.run_kept("BEGIN IMMEDIATE"); }

transaction::~transaction() {
  if (open_) db_.try_run_kept("ROLLBACK");
}

void transaction::commit() {
  db_.run_kept("COMMIT");
  // Reached only if COMMIT succeeded. When it throws, for example on a busy database, open_ is
  // still true and the destructor rolls back.
  open_ = false;
}

savepoint::savepoint(database &db) : db_(db) { db_.run_kept("SAVEPOINT store_call"); }

savepoint::~savepoint() {
  if (open_) {
    db_.try_run_kept("ROLLBACK TO store_call");
    // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE then takes it off
    // the stack.
    db_.try_run_kept("RELEASE store_call");
  }
}

void savepoint::release() {
  db_.run_kept("RELEASE store_call");
  open_ = false;
}

}  // namespace sqlite
