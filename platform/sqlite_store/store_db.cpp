// The queries of the store's calls and of pbstore.
#include "store_db.h"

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

int32_t store_db::entry_count(int32_t book) {
  auto c = query("SELECT count(*) FROM entries WHERE book = ?1");
  c.bind(1, book);
  return c.step() ? static_cast<int32_t>(c.integer(0)) : 0;
}

namespace {

// The order of a book, as every query below walks it.
#define PB_BOOK_ORDER " ORDER BY e.nameless, e.name_key, e.seq"

}  // namespace

std::optional<uint32_t> store_db::uid_at(int32_t book, int32_t position) {
  if (position < 0) return std::nullopt;
  auto c = query("SELECT e.uid FROM entries e WHERE e.book = ?1" PB_BOOK_ORDER
                 " LIMIT 1 OFFSET ?2");
  c.bind(1, book).bind(2, position);
  if (!c.step()) return std::nullopt;
  return static_cast<uint32_t>(c.integer(0));
}

std::optional<located_entry> store_db::entry_at(int32_t book, int32_t position) {
  // The uid first: an offset steps over the small order rows alone.
  const auto uid = uid_at(book, position);
  if (!uid) return std::nullopt;
  auto document = document_by_uid(book, *uid);
  if (!document) return std::nullopt;
  return located_entry{position, *uid, std::move(*document)};
}

std::optional<int32_t> store_db::position_of(int32_t book, uint32_t uid) {
  // The entries before this one's row in the book's key order.
  auto c = query("SELECT count(*) FROM entries e, entries t"
                 " WHERE t.book = ?1 AND t.uid = ?2 AND e.book = ?1"
                 " AND (e.nameless, e.name_key, e.seq) < (t.nameless, t.name_key, t.seq)");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!has_document(book, uid) || !c.step()) return std::nullopt;
  return static_cast<int32_t>(c.integer(0));
}

std::optional<std::string> store_db::document_by_uid(int32_t book, uint32_t uid) {
  auto c = query("SELECT document FROM documents WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!c.step()) return std::nullopt;
  return c.text(0);
}

bool store_db::has_document(int32_t book, uint32_t uid) {
  auto c = query("SELECT 1 FROM documents WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  return c.step();
}

std::vector<std::string> store_db::documents(std::optional<int32_t> book) {
  auto c = query(book ? "SELECT d.document FROM entries e"
                        " JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                        " WHERE e.book = ?1" PB_BOOK_ORDER
                      : "SELECT d.document FROM entries e"
                        " JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                        " ORDER BY e.book, e.nameless, e.name_key, e.seq");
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

void store_db::insert_order_row(int32_t book, uint32_t uid, const order_key &key) {
  // Behind the entries of an equal key: one past their largest sequence.
  int64_t seq = 0;
  {
    auto c = query("SELECT max(seq) FROM entries"
                   " WHERE book = ?1 AND nameless = ?2 AND name_key = ?3");
    c.bind(1, book).bind(2, key.nameless ? 1 : 0).bind(3, key.folded);
    if (c.step() && !c.is_null(0)) seq = c.integer(0) + 1;
  }
  auto c = query("INSERT INTO entries(book, nameless, name_key, seq, uid)"
                 " VALUES (?1, ?2, ?3, ?4, ?5)");
  c.bind(1, book).bind(2, key.nameless ? 1 : 0).bind(3, key.folded).bind(4, seq)
      .bind(5, static_cast<int64_t>(uid)).run();
}

std::optional<order_key> store_db::stored_key(int32_t book, uint32_t uid) {
  auto c = query("SELECT nameless, name_key FROM entries WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!c.step()) return std::nullopt;
  return order_key{c.integer(0) != 0, c.text(1)};
}

void store_db::add_entry(int32_t book, uint32_t uid, const order_key &key,
                         const std::string &document) {
  {
    auto c = query("INSERT INTO documents(book, uid, document) VALUES (?1, ?2, ?3)");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).bind(3, document).run();
  }
  insert_order_row(book, uid, key);
}

void store_db::replace_document(int32_t book, uint32_t uid, const order_key &key,
                                const std::string &document) {
  {
    auto c = query("UPDATE documents SET document = ?3 WHERE book = ?1 AND uid = ?2");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).bind(3, document).run();
  }
  if (stored_key(book, uid) == key) return;
  {
    auto c = query("DELETE FROM entries WHERE book = ?1 AND uid = ?2");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).run();
  }
  insert_order_row(book, uid, key);
}

void store_db::delete_entry(int32_t book, uint32_t uid) {
  {
    auto c = query("DELETE FROM entries WHERE book = ?1 AND uid = ?2");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).run();
  }
  auto c = query("DELETE FROM documents WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid)).run();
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

}  // namespace pbstore
