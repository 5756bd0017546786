// Reads by entry index outside a lock hold, served from a window of the
// book's entries read ahead in one read transaction.
//
// A book read asks for its entries one by one, and a read transaction of
// its own for each would cost more than the entry's document takes to
// load.  So a read that misses the window reads the entries from its
// position on (twice as many as the last time when it continues the last
// window, up to a cap) and the book's entry count, together in one read
// transaction, and keeps them.  The window is used only while the header of
// the write-ahead log's index is still the one read before its transaction
// began: any commit of any connection, in this process or another, rewrites
// that header, so a change committed before a read starts is always seen
// by that read.  Inside a transaction of this connection (a lock hold) the
// reads go to the database directly, as they must see its own changes.
#ifndef PB_READ_AHEAD_H
#define PB_READ_AHEAD_H

#include <cstdint>
#include <optional>
#include <vector>

#include "sqlite.h"
#include "store_db.h"

namespace pbstore {

class read_ahead {
 public:
  explicit read_ahead(store_db &db) : db_(db) {}
  read_ahead(const read_ahead &) = delete;
  read_ahead &operator=(const read_ahead &) = delete;

  // The entry at the position, or null; valid until the next call.
  const located_entry *entry_at(int32_t book, int32_t position);
  // The number of entries of the book; nothing when there is no such book.
  std::optional<int32_t> entry_count(int32_t book);
  // Forgets the window.
  void clear() { stamp_.reset(); }

 private:
  bool current(int32_t book);
  void fill(int32_t book, int32_t position);

  store_db &db_;
  // The header read before the window's transaction began; none: no window.
  std::optional<sqlite::database::wal_header> stamp_;
  int32_t book_ = -1;
  bool book_exists_ = false;
  int32_t count_ = 0;
  int32_t first_ = 0;  // the position of entries_[0]
  int32_t span_ = 0;   // how many entries the last fill asked for
  std::vector<located_entry> entries_;
  located_entry direct_;  // a read inside a transaction
};

}  // namespace pbstore

#endif
