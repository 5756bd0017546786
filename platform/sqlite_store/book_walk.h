// Walks: a read of a whole book index by index (pb_get_num_entries, then
// pb_read_entry 0, 1, ... count - 1) and a walk over the books
// (pb_get_phonebook_name_modtime from a book on to the book it names as
// the next, until -1) are each served from one snapshot of the database,
// so that another process's changes cannot make a walk skip an entry or a
// book that exists the whole time.
//
// How a walk is recognised.  pb_get_num_entries begins an entry walk: the
// snapshot is taken there.  A pb_read_entry continues it when it comes
// from the thread that began it, names the same book and the index one
// past the last one read (0 first); the walk ends after its last index.
// pb_get_phonebook_name_modtime continues a book walk when it comes from
// the walk's thread and names the book handed out as the next one; any
// other call of it begins a new book walk, which ends when -1 is handed
// out.  Every other call that reads through the connection (from any
// thread), every change and pb_lock of the walk's thread end a walk before
// they do anything: they are served by the database as it is (a read by
// index in one read transaction), and so is everything after a fork (the connections are closed before it).  So a
// read that does not continue a walk always begins after every change
// committed before it, and only a walk's own next step is served from its
// snapshot.  The one read that cannot be told from a next step: after a
// read that stopped early (read_book's entry limit), a pb_read_entry of the
// very next index of that book on the same thread, with no store call in
// between, is served as the walk's next step.
//
// An entry walk holds the snapshot as an open read transaction with the
// book's unique ids in order, read when it begins, and a cursor over the
// book's rows in the table's own order, which is the name order of every
// entry that kept the name it came with: each step takes the cursor's row
// when it is the entry due, and reads the entry by its id when it is not
// (an entry renamed since it came).  Without WAL
// a read transaction would keep writers out, so there the walk reads the
// book whole in one transaction when it begins and ends it at once.  A
// book walk reads the (at most 256) books at once.  Inside a lock hold the
// reads go to the hold's transaction directly.
#ifndef PB_BOOK_WALK_H
#define PB_BOOK_WALK_H

#include <cstdint>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

#include "sqlite.h"
#include "store_db.h"

namespace pbstore {

struct book_step {
  book_info book;
  int32_t next;  // -1 after the last
};

class book_walk {
 public:
  explicit book_walk(store_db &db) : db_(db) {}
  ~book_walk() { end(); }
  book_walk(const book_walk &) = delete;
  book_walk &operator=(const book_walk &) = delete;

  // The connection of a lock hold: no walk, every read is direct.
  void serve_directly() { direct_ = true; }

  // pb_get_num_entries: the number of entries, nothing when there is no
  // such book; begins a walk over them.
  std::optional<int32_t> begin_entries(int32_t book);
  // pb_read_entry at an index (not -1): the entry or null; valid until the
  // next call.
  const located_entry *entry_at(int32_t book, int32_t position);
  // pb_get_phonebook_name_modtime: the book and the one after it, or
  // nothing when there is no such book.
  std::optional<book_step> book_at(int32_t id);
  // Ends a walk of any thread.
  void end();
  // Ends a walk of the calling thread.
  void end_if_this_thread();

 private:
  enum class kind { none, entries, books };
  bool continues(kind k) const;
  void read_whole_book();
  bool in_wal_mode();
  // The document of the entry due at `position` (a walk under a snapshot).
  std::optional<std::string> next_document(int32_t position);
  // The index of the entry with this unique id in uids_, if it is there.
  std::optional<int32_t> index_of(uint32_t uid) const;

  store_db &db_;
  bool direct_ = false;
  kind kind_ = kind::none;
  pthread_t thread_{};
  bool transaction_open_ = false;
  // An entry walk: its book, its count and the next index.
  int32_t book_ = -1;
  int32_t count_ = 0;
  int32_t next_ = 0;
  // The book's unique ids in order and the index of each, read under the
  // snapshot (WAL), with the cursor over its rows; else the book read whole.
  std::vector<uint32_t> uids_;
  // (unique id, index), sorted by id.  Not a hash map: the C++ library's
  // rehash policy computes in floating point, which a device without an
  // FPU built for the soft-float ABI cannot run.
  std::vector<std::pair<uint32_t, int32_t>> index_of_;
  std::unique_ptr<sqlite::statement> rows_;
  bool row_ready_ = false;
  std::vector<located_entry> whole_book_;
  // A book walk: the books, and the id the next step names.
  std::vector<book_info> books_;
  int32_t expected_book_ = -1;
  located_entry current_;
};

}  // namespace pbstore

#endif
