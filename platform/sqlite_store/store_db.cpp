// The queries of the store's calls and of pbstore.
#include "store_db.h"

#include "selection_area.h"

namespace pbstore {

namespace {

constexpr int64_t uid_limit = 4294967295;  // ids run from 1 to 4294967294

}  // namespace

std::optional<book_info> store_db::book(int32_t id) {
  auto c = query("SELECT name, modified FROM books WHERE id = ?1");
  c.bind(1, id);
  if (!c.step()) return std::nullopt;
  return book_info{id, c.text(0), static_cast<int32_t>(c.integer(1))};
}

int32_t store_db::next_book(int32_t id) {
  auto c = query("SELECT min(id) FROM books WHERE id > ?1");
  c.bind(1, id);
  // min() over no rows still yields one row, holding NULL, so the null test is what detects the
  // end. With books 0 and 3, asking after 0 gives 3 and asking after 3 gives -1.
  if (!c.step() || c.is_null(0)) return -1;
  return static_cast<int32_t>(c.integer(0));
}

int32_t store_db::free_book_id() {
  auto c = query("SELECT id FROM books WHERE id BETWEEN 1 AND 254 ORDER BY id");
  int32_t candidate = 1;
  while (c.step()) {
    // The ids come in ascending order, so the first one that differs from the candidate marks a
    // gap: 1, 2, 4 stops with 3. Without a gap the candidate ends one past the last id, and beyond
    // last_ordinary_book the answer is -1.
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
  // An id that no book has changes no row and raises no error; a caller that must know asks book()
  // first.
  auto c = query("UPDATE books SET name = ?2, modified = ?3 WHERE id = ?1");
  c.bind(1, id).bind(2, name).bind(3, now()).run();
}

// Takes several statements, so the caller needs a transaction around it for the book to go whole
// or not at all. The uid_counters row is not among what is deleted here.
void store_db::delete_book(int32_t id) {
  {
    auto c = query("DELETE FROM entries WHERE book = ?1");
    c.bind(1, id).run();
  }
  {
    auto c = query("DELETE FROM chunks WHERE book = ?1");
    c.bind(1, id).run();
  }
  auto c = query("DELETE FROM books WHERE id = ?1");
  c.bind(1, id).run();
}

std::vector<book_info> store_db::books() {
  auto c = query("SELECT id, name, modified FROM books ORDER BY id");
  std::vector<book_info> all;
  while (c.step())
    all.push_back({static_cast<int32_t>(c.integer(0)), c.text(1), static_cast<int32_t>(c.integer(2))});
  return all;
}

void store_db::touch_book(int32_t id) {
  auto c = query("UPDATE books SET modified = ?2 WHERE id = ?1");
  c.bind(1, id).bind(2, now()).run();
}

// The order of a book, as the queries walk it.
#define PB_BOOK_ORDER " ORDER BY e.nameless, e.name_key, e.seq"

std::optional<located_entry> store_db::entry_at(int32_t book, int32_t position) {
  // The position is first turned into a unique id, then the document is fetched by that id. A
  // position without an entry ends here with nothing.
  const auto uid = uid_at(book, position);
  if (!uid) return std::nullopt;
  return located_entry{position, *uid, listed_document(book, *uid)};
}

std::string store_db::listed_document(int32_t book, uint32_t uid) {
  auto document = document_by_uid(book, uid);
  // The id is expected to come from a chunk, so a missing row means that chunks and entries
  // disagree. That is raised as a storage error, not passed off as the end of the book.
  if (!document) throw store_error(storage_error, "a chunk lists an entry that does not exist");
  return std::move(*document);
}

std::optional<std::string> store_db::document_by_uid(int32_t book, uint32_t uid) {
  auto c = query("SELECT document FROM entries WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!c.step()) return std::nullopt;
  return c.text(0);
}

bool store_db::has_document(int32_t book, uint32_t uid) {
  auto c = query("SELECT 1 FROM entries WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  return c.step();
}

std::vector<std::string> store_db::documents(std::optional<int32_t> book) {
  // Without a book, the walk goes through the books by number, each in its own order. That text
  // has no parameter, which is why the bind below depends on the same condition.
  auto c = query(book ? "SELECT e.document FROM entries e WHERE e.book = ?1" PB_BOOK_ORDER
                      : "SELECT e.document FROM entries e"
                        " ORDER BY e.book, e.nameless, e.name_key, e.seq");
  if (book) c.bind(1, *book);
  std::vector<std::string> all;
  while (c.step()) all.push_back(c.text(0));
  return all;
}

// Takes the larger of the stored counter and one past the highest id in use, then stores the
// number after it. With a counter of 5 and a highest id of 9 it returns 10 and stores 11; a book
// with neither starts at 1.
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
  // The last id handed out is 4294967294. It leaves 4294967295 in the counter, and the next call
  // throws before anything is written.
  if (next >= uid_limit) throw store_error(full, "the unique ids of the book are spent");
  auto c = query("INSERT INTO uid_counters(book, next) VALUES (?1, ?2)"
                 " ON CONFLICT(book) DO UPDATE SET next = excluded.next");
  c.bind(1, book).bind(2, next + 1).run();
  return static_cast<uint32_t>(next);
}

row_key store_db::add_entry(int32_t book, uint32_t uid, const order_key &key,
                            const std::string &document) {
  return insert_entry(book, uid, key, document);
}

row_key store_db::replace_document(int32_t book, uint32_t uid, const order_key &key,
                                   const std::string &document) {
  const auto from = key_of(book, uid);
  if (!from) throw store_error(storage_error, "the entry to replace is gone");
  // The new key is built with the entry's present seq, so it is equal exactly when the ordering
  // name and nameless flag are unchanged. The entry then keeps its place, also among equal names,
  // and rewriting the document is enough; otherwise it has to move.
  if (*from == row_key::of(key, from->seq)) {
    auto c = query("UPDATE entries SET document = ?3 WHERE book = ?1 AND uid = ?2");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).bind(3, document).run();
    return *from;
  }
  return move_entry(book, uid, *from, key, document);
}

std::optional<int32_t> store_db::saved_selection() {
  auto c = query("SELECT value FROM settings WHERE name = 'selected_book'");
  if (!c.step() || c.is_null(0)) return std::nullopt;
  return static_cast<int32_t>(c.integer(0));
}

void store_db::save_selection(int32_t book) {
  // Updates the one settings row if it exists and inserts it otherwise, so the first save needs no
  // preparation.
  auto c = query("INSERT INTO settings(name, value) VALUES ('selected_book', ?1)"
                 " ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  c.bind(1, book).run();
}

void store_db::transaction_ended(bool committed) {
  if (committed)
    for (const int32_t book : to_deselect_) deselect_in_area(book);
  // Emptied after a rollback too, or a later commit would deselect a book whose deletion was
  // undone.
  to_deselect_.clear();
}

}  // namespace pbstore
