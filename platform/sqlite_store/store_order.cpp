// The order of each book and the entry index: every entry belongs to a
// chunk, a run of neighbours in the book's name order, and the chunks table
// counts each chunk's entries.  Chunk ids grow along the order (sparse, so
// that a new chunk fits between two), so an entry's index is the sum of the
// sizes of the chunks before its own plus its place in its chunk: both
// cost the number of chunks plus one chunk's size, not the book's size,
// which keeps a write that hands back its index cheap in a large book.
// A chunk that grows past largest_chunk splits in two; one that shrinks
// below smallest_chunk takes in the next one when both fit in one.
#include <vector>

#include "store_db.h"

namespace pbstore {

namespace {

constexpr int64_t largest_chunk = 128;
constexpr int64_t smallest_chunk = 16;
constexpr int64_t chunk_spacing = int64_t{1} << 32;

}  // namespace

int32_t store_db::entry_count(int32_t book) {
  auto c = query("SELECT coalesce(sum(size), 0) FROM chunks WHERE book = ?1");
  c.bind(1, book);
  return c.step() ? static_cast<int32_t>(c.integer(0)) : 0;
}

std::optional<uint32_t> store_db::uid_at(int32_t book, int32_t position) {
  if (position < 0) return std::nullopt;
  int64_t chunk = 0, before = 0;
  bool found = false;
  {
    auto c = query("SELECT chunk, size FROM chunks WHERE book = ?1 ORDER BY chunk");
    c.bind(1, book);
    while (!found && c.step()) {
      if (position < before + c.integer(1)) {
        chunk = c.integer(0);
        found = true;
      } else {
        before += c.integer(1);
      }
    }
  }
  if (!found) return std::nullopt;
  auto c = query("SELECT uid FROM entries INDEXED BY entries_by_chunk"
                 " WHERE book = ?1 AND chunk = ?2 ORDER BY nameless, name_key, seq"
                 " LIMIT 1 OFFSET ?3");
  c.bind(1, book).bind(2, chunk).bind(3, position - before);
  if (!c.step()) return std::nullopt;
  return static_cast<uint32_t>(c.integer(0));
}

std::optional<int32_t> store_db::position_of(int32_t book, uint32_t uid) {
  int64_t chunk = 0, nameless = 0, seq = 0;
  std::string name_key;
  {
    auto c = query("SELECT chunk, nameless, name_key, seq FROM entries WHERE book = ?1 AND uid = ?2");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid));
    if (!c.step()) return std::nullopt;
    chunk = c.integer(0);
    nameless = c.integer(1);
    name_key = c.text(2);
    seq = c.integer(3);
  }
  int64_t before = 0;
  {
    auto c = query("SELECT coalesce(sum(size), 0) FROM chunks WHERE book = ?1 AND chunk < ?2");
    c.bind(1, book).bind(2, chunk);
    if (c.step()) before = c.integer(0);
  }
  auto c = query("SELECT count(*) FROM entries INDEXED BY entries_by_chunk"
                 " WHERE book = ?1 AND chunk = ?2 AND (nameless, name_key, seq) < (?3, ?4, ?5)");
  c.bind(1, book).bind(2, chunk).bind(3, nameless).bind(4, name_key).bind(5, seq);
  if (!c.step()) return std::nullopt;
  return static_cast<int32_t>(before + c.integer(0));
}

std::optional<int64_t> store_db::chunk_for(int32_t book, const order_key &key) {
  // The chunk of the last entry at or before the key; the first chunk when
  // the key comes first.
  {
    auto c = query("SELECT chunk FROM entries WHERE book = ?1 AND nameless = ?2"
                   " AND name_key <= ?3 ORDER BY name_key DESC, seq DESC LIMIT 1");
    c.bind(1, book).bind(2, key.nameless ? 1 : 0).bind(3, key.folded);
    if (c.step()) return c.integer(0);
  }
  if (key.nameless) {
    auto c = query("SELECT chunk FROM entries WHERE book = ?1 AND nameless = 0"
                   " ORDER BY name_key DESC, seq DESC LIMIT 1");
    c.bind(1, book);
    if (c.step()) return c.integer(0);
  }
  auto c = query("SELECT min(chunk) FROM chunks WHERE book = ?1");
  c.bind(1, book);
  if (c.step() && !c.is_null(0)) return c.integer(0);
  return std::nullopt;
}

int64_t store_db::resize_chunk(int32_t book, int64_t chunk, int64_t change) {
  auto c = query("UPDATE chunks SET size = size + ?3 WHERE book = ?1 AND chunk = ?2 RETURNING size");
  c.bind(1, book).bind(2, chunk).bind(3, change);
  return c.step() ? c.integer(0) : 0;
}

int64_t store_db::chunk_size(int32_t book, int64_t chunk) {
  auto c = query("SELECT size FROM chunks WHERE book = ?1 AND chunk = ?2");
  c.bind(1, book).bind(2, chunk);
  return c.step() ? c.integer(0) : 0;
}

std::optional<std::pair<int64_t, int64_t>> store_db::chunk_after(int32_t book, int64_t chunk) {
  auto c = query("SELECT chunk, size FROM chunks WHERE book = ?1 AND chunk > ?2"
                 " ORDER BY chunk LIMIT 1");
  c.bind(1, book).bind(2, chunk);
  if (!c.step()) return std::nullopt;
  return std::pair{c.integer(0), c.integer(1)};
}

void store_db::insert_entry(int32_t book, uint32_t uid, const order_key &key,
                            const std::string &document) {
  // Behind the entries of an equal key: one past their largest sequence.
  int64_t seq = 0;
  {
    auto c = query("SELECT max(seq) FROM entries"
                   " WHERE book = ?1 AND nameless = ?2 AND name_key = ?3");
    c.bind(1, book).bind(2, key.nameless ? 1 : 0).bind(3, key.folded);
    if (c.step() && !c.is_null(0)) seq = c.integer(0) + 1;
  }
  const auto found = chunk_for(book, key);
  const int64_t chunk = found ? *found : 0;
  if (!found) {
    auto c = query("INSERT INTO chunks(book, chunk, size) VALUES (?1, ?2, 0)");
    c.bind(1, book).bind(2, chunk).run();
  }
  {
    auto c = query("INSERT INTO entries(book, nameless, name_key, seq, uid, chunk, document)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    c.bind(1, book).bind(2, key.nameless ? 1 : 0).bind(3, key.folded).bind(4, seq)
        .bind(5, static_cast<int64_t>(uid)).bind(6, chunk).bind(7, document).run();
  }
  if (resize_chunk(book, chunk, 1) > largest_chunk) split_chunk(book, chunk);
}

void store_db::split_chunk(int32_t book, int64_t chunk) {
  const auto next = chunk_after(book, chunk);
  const int64_t bound = next ? next->first : chunk + 2 * chunk_spacing;
  if (bound - chunk < 2) {
    renumber_chunks(book);
    // Renumbering moved every chunk: find this one again by its size (it
    // is the only one above largest_chunk).
    auto oversized = query("SELECT chunk FROM chunks WHERE book = ?1 AND size > ?2");
    oversized.bind(1, book).bind(2, largest_chunk);
    if (oversized.step()) {
      const int64_t again = oversized.integer(0);
      oversized.reset();
      split_chunk(book, again);
    }
    return;
  }
  const int64_t upper = chunk + (bound - chunk) / 2;
  const int64_t size = chunk_size(book, chunk), lower_size = size / 2;
  // The entries of the upper half: from the middle one on.
  int64_t nameless = 0, seq = 0;
  std::string name_key;
  {
    auto c = query("SELECT nameless, name_key, seq FROM entries INDEXED BY entries_by_chunk"
                   " WHERE book = ?1 AND chunk = ?2 ORDER BY nameless, name_key, seq"
                   " LIMIT 1 OFFSET ?3");
    c.bind(1, book).bind(2, chunk).bind(3, lower_size);
    if (!c.step()) return;
    nameless = c.integer(0);
    name_key = c.text(1);
    seq = c.integer(2);
  }
  {
    auto c = query("UPDATE entries SET chunk = ?3 WHERE book = ?1 AND chunk = ?2"
                   " AND (nameless, name_key, seq) >= (?4, ?5, ?6)");
    c.bind(1, book).bind(2, chunk).bind(3, upper).bind(4, nameless).bind(5, name_key)
        .bind(6, seq).run();
  }
  {
    auto c = query("INSERT INTO chunks(book, chunk, size) VALUES (?1, ?2, ?3)");
    c.bind(1, book).bind(2, upper).bind(3, size - lower_size).run();
  }
  resize_chunk(book, chunk, -(size - lower_size));
}

void store_db::renumber_chunks(int32_t book) {
  // Through negative ids first, so that no new id meets an old one.
  std::vector<int64_t> chunks;
  {
    auto c = query("SELECT chunk FROM chunks WHERE book = ?1 ORDER BY chunk");
    c.bind(1, book);
    while (c.step()) chunks.push_back(c.integer(0));
  }
  const auto move = [&](int64_t from, int64_t to) {
    {
      auto c = query("UPDATE entries SET chunk = ?3 WHERE book = ?1 AND chunk = ?2");
      c.bind(1, book).bind(2, from).bind(3, to).run();
    }
    auto c = query("UPDATE chunks SET chunk = ?3 WHERE book = ?1 AND chunk = ?2");
    c.bind(1, book).bind(2, from).bind(3, to).run();
  };
  for (size_t i = 0; i < chunks.size(); ++i) move(chunks[i], -1 - static_cast<int64_t>(i));
  for (size_t i = 0; i < chunks.size(); ++i)
    move(-1 - static_cast<int64_t>(i), static_cast<int64_t>(i) * chunk_spacing);
}

bool store_db::delete_entry(int32_t book, uint32_t uid) {
  int64_t chunk = 0;
  {
    auto c = query("DELETE FROM entries WHERE book = ?1 AND uid = ?2 RETURNING chunk");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid));
    if (!c.step()) return false;
    chunk = c.integer(0);
  }
  const int64_t size = resize_chunk(book, chunk, -1);
  if (size == 0) {
    auto c = query("DELETE FROM chunks WHERE book = ?1 AND chunk = ?2");
    c.bind(1, book).bind(2, chunk).run();
    return true;
  }
  if (size >= smallest_chunk) return true;
  // A small chunk takes in the next one when both fit in one.
  const auto next = chunk_after(book, chunk);
  if (!next || size + next->second > largest_chunk) return true;
  {
    auto c = query("UPDATE entries SET chunk = ?3 WHERE book = ?1 AND chunk = ?2");
    c.bind(1, book).bind(2, next->first).bind(3, chunk).run();
  }
  {
    auto c = query("DELETE FROM chunks WHERE book = ?1 AND chunk = ?2");
    c.bind(1, book).bind(2, next->first).run();
  }
  resize_chunk(book, chunk, next->second);
  return true;
}

void store_db::make_chunks() {
  // Every book's entries in order, in half full chunks.
  struct row {
    int64_t book, nameless, seq;
    std::string name_key;
  };
  std::vector<row> rows;
  {
    auto c = query("SELECT book, nameless, name_key, seq FROM entries"
                   " ORDER BY book, nameless, name_key, seq");
    while (c.step()) rows.push_back({c.integer(0), c.integer(1), c.integer(3), c.text(2)});
  }
  db_.execute("DELETE FROM chunks");
  auto set = query("UPDATE entries SET chunk = ?5"
                   " WHERE book = ?1 AND nameless = ?2 AND name_key = ?3 AND seq = ?4");
  auto count = query("INSERT INTO chunks(book, chunk, size) VALUES (?1, ?2, 1)"
                     " ON CONFLICT(book, chunk) DO UPDATE SET size = size + 1");
  int64_t book = -1, index = 0;
  for (const row &r : rows) {
    if (r.book != book) {
      book = r.book;
      index = 0;
    }
    const int64_t chunk = index++ / (largest_chunk / 2) * chunk_spacing;
    set.bind(1, r.book).bind(2, r.nameless).bind(3, r.name_key).bind(4, r.seq).bind(5, chunk).run();
    set.reset();
    count.bind(1, r.book).bind(2, chunk).run();
    count.reset();
  }
}

}  // namespace pbstore
