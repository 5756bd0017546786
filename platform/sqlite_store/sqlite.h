// Small RAII wrappers around the SQLite C interface: a connection, a
// prepared statement, a transaction and a savepoint.  Failures throw
// sqlite::error; destructors never throw.  Values reach SQL only through
// bound parameters.
#ifndef PB_SQLITE_H
#define PB_SQLITE_H

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace sqlite {

class error : public std::runtime_error {
 public:
  error(int code, const std::string &what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class database {
 public:
  // flags: SQLITE_OPEN_* (SQLITE_OPEN_READWRITE, SQLITE_OPEN_CREATE).
  database(const std::string &path, int flags);
  database(const database &) = delete;
  database &operator=(const database &) = delete;
  database(database &&) = default;
  database &operator=(database &&) = default;

  sqlite3 *handle() const { return handle_.get(); }
  // Runs constant SQL text (no values of any caller inside).
  void execute(const char *sql);
  void set_busy_timeout(int milliseconds);
  std::string message() const;

  // Runs constant SQL text of one statement, prepared on its first use and
  // kept (BEGIN, COMMIT, SAVEPOINT and the like, run on every call).
  void run_kept(const char *sql);
  // The same without throwing: SQLite's result code.
  int try_run_kept(const char *sql) noexcept;
  // True while a transaction is open on this connection.
  bool in_transaction() const { return !sqlite3_get_autocommit(handle()); }

 private:
  struct closer {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
  };
  struct finalizer {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
  };
  // Declared after the handle, so that the statements are finalised first.
  std::unique_ptr<sqlite3, closer> handle_;
  std::map<const char *, std::unique_ptr<sqlite3_stmt, finalizer>> kept_;
};

class statement {
 public:
  statement(database &db, const char *sql);
  statement(const statement &) = delete;
  statement &operator=(const statement &) = delete;

  // Parameters count from 1.
  statement &bind(int index, int64_t value);
  statement &bind(int index, const std::string &text);
  statement &bind_blob(int index, const std::string &bytes);
  statement &bind_null(int index);
  // true: a row is ready; false: done.
  bool step();
  // Runs a statement that yields no rows.
  void run() { while (step()) {} }
  int64_t integer(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;
  bool is_null(int column) const;
  // Makes the statement ready to run again with new parameters.
  void reset();

 private:
  struct finalizer {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
  };
  database &db_;
  std::unique_ptr<sqlite3_stmt, finalizer> handle_;
};

// BEGIN IMMEDIATE (the write lock at once); rolls back unless committed.
class transaction {
 public:
  explicit transaction(database &db);
  transaction(const transaction &) = delete;
  transaction &operator=(const transaction &) = delete;
  ~transaction();
  void commit();

 private:
  database &db_;
  bool open_ = true;
};

// BEGIN (deferred): the reads until it goes see one snapshot of the
// database.  Ends itself.
class read_transaction {
 public:
  explicit read_transaction(database &db) : db_(db) { db_.run_kept("BEGIN"); }
  read_transaction(const read_transaction &) = delete;
  read_transaction &operator=(const read_transaction &) = delete;
  ~read_transaction() { db_.try_run_kept("ROLLBACK"); }

 private:
  database &db_;
};

// A savepoint inside an open transaction: one store call whose changes go
// whole or not at all.  Rolls back to its start unless released.
class savepoint {
 public:
  explicit savepoint(database &db);
  savepoint(const savepoint &) = delete;
  savepoint &operator=(const savepoint &) = delete;
  ~savepoint();
  void release();

 private:
  database &db_;
  bool open_ = true;
};

}  // namespace sqlite

#endif
