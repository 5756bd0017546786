// The benchmark's books in the SQLite store.  The store stamps every
// document it writes with the clock, which would make the order by
// modification time depend on where second boundaries fall; so the book is
// written through the store (unique ids, sub-ids, positions as the store
// makes them) and each stored document then gets back the time the
// benchmark chose, straight in the store's database (its documents, by book
// and unique id).  Reading the book back through the store checks that it
// hands out the times put back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <sqlite3.h>

#include "bench/bench_store.h"
#include "store/phonebook.h"

namespace {

std::string database_path;

// The document with the text of its mod_time element replaced by that of
// wanted; both must have one.
bool with_time_of(std::string &stored, const std::string &wanted) {
  static const char open[] = "<mod_time>";
  static const char close[] = "</mod_time>";
  const size_t stored_at = stored.find(open);
  const size_t wanted_at = wanted.find(open);
  if (stored_at == std::string::npos || wanted_at == std::string::npos) return false;
  const size_t stored_end = stored.find(close, stored_at);
  const size_t wanted_end = wanted.find(close, wanted_at);
  if (stored_end == std::string::npos || wanted_end == std::string::npos) return false;
  stored.replace(stored_at, stored_end - stored_at,
                 wanted.substr(wanted_at, wanted_end - wanted_at));
  return true;
}

// The unique id the store gave a stored document, or -1.
long long unique_id_of(const std::string &stored) {
  static const char open[] = "<uniqueid>";
  const size_t at = stored.find(open);
  if (at == std::string::npos) return -1;
  return std::strtoll(stored.c_str() + at + sizeof open - 1, nullptr, 10);
}

bool write_through_store(int32_t book, const std::vector<std::string> &documents) {
  if (pb_lock() != 0) {
    std::fprintf(stderr, "cannot take the store lock\n");
    return false;
  }
  for (const std::string &document : documents) {
    int32_t index = -1;
    if (pb_write_entry(book, &index, document.c_str()) != 0) {
      std::fprintf(stderr, "cannot store an entry\n");
      pb_unlock();
      return false;
    }
  }
  pb_unlock();
  return true;
}

// The stored documents of the book, in store order.
bool read_back(int32_t book, std::vector<std::string> &stored) {
  int32_t count = 0;
  if (pb_get_num_entries(book, &count) != 0) return false;
  for (int32_t index = 0; index < count; ++index) {
    char *document = nullptr;
    if (pb_read_entry(book, index, &document) != 0) return false;
    stored.emplace_back(document);
    pb_free_buffer(document);
  }
  return true;
}

bool put_times_back(int32_t book, const std::vector<std::string> &documents) {
  std::vector<std::string> stored;
  if (!read_back(book, stored) || stored.size() != documents.size()) {
    std::fprintf(stderr, "cannot read the book back\n");
    return false;
  }
  sqlite3 *db = nullptr;
  if (sqlite3_open(database_path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", database_path.c_str());
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt *update = nullptr;
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "UPDATE entries SET document = ?1 "
                               "WHERE book = ?2 AND uid = ?3",
                               -1, &update, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < stored.size(); ++i) {
    const long long uid = unique_id_of(stored[i]);
    ok = uid > 0 && with_time_of(stored[i], documents[i]);
    ok = ok && sqlite3_bind_text(update, 1, stored[i].c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_int(update, 2, book) == SQLITE_OK &&
         sqlite3_bind_int64(update, 3, uid) == SQLITE_OK &&
         sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1;
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "cannot set the times: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

// The store hands out the times that were put back.
bool times_as_wanted(int32_t book, const std::vector<std::string> &documents) {
  std::vector<std::string> stored;
  if (!read_back(book, stored) || stored.size() != documents.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    std::string expected = stored[i];
    if (!with_time_of(expected, documents[i]) || expected != stored[i]) {
      std::fprintf(stderr, "entry %zu does not carry the time it was given\n", i);
      return false;
    }
  }
  return true;
}

}  // namespace

const char *bench_store_name() { return "SQLite store"; }

bool open_bench_store(const std::string &folder) {
  database_path = folder + "/phonebook.db";
  setenv("PHONEBOOK_DB", database_path.c_str(), 1);
  return true;
}

int32_t make_bench_book(const std::string &name, const std::vector<std::string> &documents) {
  int32_t book = -1;
  if (pb_create_new_book(name.c_str(), &book) != 0) {
    std::fprintf(stderr, "cannot create a book\n");
    return -1;
  }
  if (!write_through_store(book, documents) || !put_times_back(book, documents) ||
      !times_as_wanted(book, documents))
    return -1;
  return book;
}

void settle_bench_store() {}

void close_bench_store(const std::string &) {
  for (const char *suffix : {"", "-wal", "-shm", ".lock"})
    std::remove((database_path + suffix).c_str());
}
