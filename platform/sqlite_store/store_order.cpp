// The order of each book and the entry index.  The chunks table cuts each
// book's name order into runs of neighbours, chunks, and records for each
// its size and its first entry's key; chunk ids grow along the order
// (sparse, so that a new chunk fits between two).  An entry's index is the
// sum of the sizes of the chunks before its own plus its place in its
// chunk, counted from the chunk's first entry in the key order: both cost
// the number of chunks plus one chunk's size, not the book's size, which
// keeps a write that hands back its index cheap in a large book.  The
// entries themselves do not name their chunk, so splitting or joining
// chunks touches the chunks table alone.  A chunk that grows past
// largest_chunk splits in two; one that shrinks below smallest_chunk takes
// in the next one when both fit in one.
#include <vector>

#include "store_db.h"

namespace pbstore {

namespace {

constexpr int64_t largest_chunk = 128;
constexpr int64_t smallest_chunk = 16;
constexpr int64_t chunk_spacing = int64_t{1} << 32;

// The key order of a book's rows, as the queries below name it.
#define PB_KEY "(nameless, name_key, seq)"
#define PB_KEY_ORDER " ORDER BY nameless, name_key, seq"

}  // namespace

row_key row_key::of(const order_key &key, int64_t seq) {
  return {key.nameless ? 1 : 0, key.folded, seq};
}

int32_t store_db::entry_count(int32_t book) {
  auto c = query("SELECT coalesce(sum(size), 0) FROM chunks WHERE book = ?1");
  c.bind(1, book);
  return c.step() ? static_cast<int32_t>(c.integer(0)) : 0;
}

std::optional<store_db::chunk_info> store_db::chunk_holding(int32_t book, const row_key &key) {
  // The chunk with the last first entry not after the key (chunks_by_first).
  auto c = query("SELECT chunk, size, first_nameless, first_key, first_seq FROM chunks"
                 " WHERE book = ?1 AND (first_nameless, first_key, first_seq) <= (?2, ?3, ?4)"
                 " ORDER BY first_nameless DESC, first_key DESC, first_seq DESC LIMIT 1");
  c.bind(1, book).bind(2, key.nameless).bind(3, key.name_key).bind(4, key.seq);
  if (!c.step()) return std::nullopt;
  return chunk_info{c.integer(0), c.integer(1), {c.integer(2), c.text(3), c.integer(4)}};
}

std::optional<store_db::chunk_info> store_db::first_chunk(int32_t book) {
  auto c = query("SELECT chunk, size, first_nameless, first_key, first_seq FROM chunks"
                 " WHERE book = ?1 ORDER BY chunk LIMIT 1");
  c.bind(1, book);
  if (!c.step()) return std::nullopt;
  return chunk_info{c.integer(0), c.integer(1), {c.integer(2), c.text(3), c.integer(4)}};
}

std::optional<store_db::chunk_info> store_db::chunk_after(int32_t book, int64_t chunk) {
  auto c = query("SELECT chunk, size, first_nameless, first_key, first_seq FROM chunks"
                 " WHERE book = ?1 AND chunk > ?2 ORDER BY chunk LIMIT 1");
  c.bind(1, book).bind(2, chunk);
  if (!c.step()) return std::nullopt;
  return chunk_info{c.integer(0), c.integer(1), {c.integer(2), c.text(3), c.integer(4)}};
}

std::optional<row_key> store_db::key_at(int32_t book, const row_key &from, int64_t offset) {
  auto c = query("SELECT nameless, name_key, seq FROM entries WHERE book = ?1 AND " PB_KEY
                 " >= (?2, ?3, ?4)" PB_KEY_ORDER " LIMIT 1 OFFSET ?5");
  c.bind(1, book).bind(2, from.nameless).bind(3, from.name_key).bind(4, from.seq).bind(5, offset);
  if (!c.step()) return std::nullopt;
  return row_key{c.integer(0), c.text(1), c.integer(2)};
}

std::optional<uint32_t> store_db::uid_at(int32_t book, int32_t position) {
  if (position < 0) return std::nullopt;
  int64_t before = 0;
  std::optional<row_key> first;
  {
    auto c = query("SELECT size, first_nameless, first_key, first_seq FROM chunks"
                   " WHERE book = ?1 ORDER BY chunk");
    c.bind(1, book);
    while (!first && c.step()) {
      if (position < before + c.integer(0)) first = row_key{c.integer(1), c.text(2), c.integer(3)};
      else before += c.integer(0);
    }
  }
  if (!first) return std::nullopt;
  auto c = query("SELECT uid FROM entries WHERE book = ?1 AND " PB_KEY " >= (?2, ?3, ?4)"
                 PB_KEY_ORDER " LIMIT 1 OFFSET ?5");
  c.bind(1, book).bind(2, first->nameless).bind(3, first->name_key).bind(4, first->seq)
      .bind(5, position - before);
  if (!c.step()) return std::nullopt;
  return static_cast<uint32_t>(c.integer(0));
}

std::optional<row_key> store_db::key_of(int32_t book, uint32_t uid) {
  auto c = query("SELECT nameless, name_key, seq FROM entries WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!c.step()) return std::nullopt;
  return row_key{c.integer(0), c.text(1), c.integer(2)};
}

std::optional<int32_t> store_db::position_of(int32_t book, uint32_t uid) {
  const auto key = key_of(book, uid);
  if (!key) return std::nullopt;
  return position_at(book, *key);
}

std::optional<int32_t> store_db::position_at(int32_t book, const row_key &key) {
  const auto chunk = chunk_holding(book, key);
  if (!chunk) return std::nullopt;
  int64_t before = 0;
  {
    auto c = query("SELECT coalesce(sum(size), 0) FROM chunks WHERE book = ?1 AND chunk < ?2");
    c.bind(1, book).bind(2, chunk->id);
    if (c.step()) before = c.integer(0);
  }
  // The chunk's entries before this one: among the chunk's, taken from its
  // first entry on (a bound that the key order serves directly).
  auto c = query("SELECT count(*) FROM (SELECT nameless, name_key, seq FROM entries"
                 " WHERE book = ?1 AND " PB_KEY " >= (?2, ?3, ?4)" PB_KEY_ORDER " LIMIT ?5)"
                 " WHERE " PB_KEY " < (?6, ?7, ?8)");
  c.bind(1, book).bind(2, chunk->first.nameless).bind(3, chunk->first.name_key)
      .bind(4, chunk->first.seq).bind(5, chunk->size).bind(6, key.nameless)
      .bind(7, key.name_key).bind(8, key.seq);
  if (!c.step()) return std::nullopt;
  return static_cast<int32_t>(before + c.integer(0));
}

void store_db::set_chunk(int32_t book, const chunk_info &chunk) {
  auto c = query("INSERT INTO chunks(book, chunk, size, first_nameless, first_key, first_seq)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(book, chunk) DO UPDATE SET"
                 " size = excluded.size, first_nameless = excluded.first_nameless,"
                 " first_key = excluded.first_key, first_seq = excluded.first_seq");
  c.bind(1, book).bind(2, chunk.id).bind(3, chunk.size).bind(4, chunk.first.nameless)
      .bind(5, chunk.first.name_key).bind(6, chunk.first.seq).run();
}

void store_db::set_chunk_size(int32_t book, const chunk_info &chunk) {
  // Only the size: chunks_by_first, which holds the first entry's key,
  // stays untouched, and with it a page the commit would write.
  auto c = query("UPDATE chunks SET size = ?3 WHERE book = ?1 AND chunk = ?2");
  c.bind(1, book).bind(2, chunk.id).bind(3, chunk.size).run();
}

void store_db::drop_chunk(int32_t book, int64_t chunk) {
  auto c = query("DELETE FROM chunks WHERE book = ?1 AND chunk = ?2");
  c.bind(1, book).bind(2, chunk).run();
}

int64_t store_db::next_seq(int32_t book, const order_key &key) {
  // Behind the entries of an equal key: one past their largest sequence.
  auto c = query("SELECT max(seq) FROM entries WHERE book = ?1 AND nameless = ?2 AND name_key = ?3");
  c.bind(1, book).bind(2, key.nameless ? 1 : 0).bind(3, key.folded);
  return c.step() && !c.is_null(0) ? c.integer(0) + 1 : 0;
}

row_key store_db::insert_entry(int32_t book, uint32_t uid, const order_key &key,
                               const std::string &document) {
  const row_key row = row_key::of(key, next_seq(book, key));
  {
    auto c = query("INSERT INTO entries(book, nameless, name_key, seq, uid, document)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    c.bind(1, book).bind(2, row.nameless).bind(3, row.name_key).bind(4, row.seq)
        .bind(5, static_cast<int64_t>(uid)).bind(6, document).run();
  }
  count_insertion(book, row);
  return row;
}

row_key store_db::move_entry(int32_t book, uint32_t uid, const row_key &from, const order_key &key,
                             const std::string &document) {
  const row_key to = row_key::of(key, next_seq(book, key));
  const auto old_chunk = chunk_holding(book, from);
  const auto new_chunk = chunk_holding(book, to);
  {
    // One statement moves the row to its new key; the uid index follows.
    auto c = query("UPDATE entries SET nameless = ?3, name_key = ?4, seq = ?5, document = ?6"
                   " WHERE book = ?1 AND uid = ?2");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).bind(3, to.nameless).bind(4, to.name_key)
        .bind(5, to.seq).bind(6, document).run();
  }
  // An entry that stays inside its chunk, and did not begin it, leaves the
  // chunk's size and first entry as they are.
  if (old_chunk && new_chunk && old_chunk->id == new_chunk->id && !(old_chunk->first == from))
    return to;
  if (old_chunk) count_removal(book, from, *old_chunk);
  count_insertion(book, to);
  return to;
}

void store_db::count_insertion(int32_t book, const row_key &row) {
  // Into the chunk that holds its place; before the first chunk's first
  // entry, into that chunk as its new first.
  auto chunk = chunk_holding(book, row);
  if (chunk) {
    ++chunk->size;
    set_chunk_size(book, *chunk);
  } else {
    chunk = first_chunk(book);
    if (chunk) chunk->first = row;
    else chunk = chunk_info{0, 0, row};
    ++chunk->size;
    set_chunk(book, *chunk);
  }
  if (chunk->size > largest_chunk) split_chunk(book, *chunk);
}

void store_db::split_chunk(int32_t book, const chunk_info &chunk) {
  const auto next = chunk_after(book, chunk.id);
  const int64_t bound = next ? next->id : chunk.id + 2 * chunk_spacing;
  if (bound - chunk.id < 2) {
    renumber_chunks(book);
    if (const auto again = chunk_holding(book, chunk.first)) split_chunk(book, *again);
    return;
  }
  // The upper half begins at the middle entry.
  const int64_t lower_size = chunk.size / 2;
  const auto middle = key_at(book, chunk.first, lower_size);
  if (!middle) return;
  set_chunk_size(book, {chunk.id, lower_size, chunk.first});
  set_chunk(book, {chunk.id + (bound - chunk.id) / 2, chunk.size - lower_size, *middle});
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
    auto c = query("UPDATE chunks SET chunk = ?3 WHERE book = ?1 AND chunk = ?2");
    c.bind(1, book).bind(2, from).bind(3, to).run();
  };
  for (size_t i = 0; i < chunks.size(); ++i) move(chunks[i], -1 - static_cast<int64_t>(i));
  for (size_t i = 0; i < chunks.size(); ++i)
    move(-1 - static_cast<int64_t>(i), static_cast<int64_t>(i) * chunk_spacing);
}

bool store_db::delete_entry(int32_t book, uint32_t uid) {
  const auto key = key_of(book, uid);
  if (!key) return false;
  {
    auto c = query("DELETE FROM entries WHERE book = ?1 AND uid = ?2");
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).run();
  }
  // Not counted when no chunk holds it: pbstore check reports that.
  if (const auto chunk = chunk_holding(book, *key)) count_removal(book, *key, *chunk);
  return true;
}

void store_db::count_removal(int32_t book, const row_key &key, chunk_info chunk) {
  if (--chunk.size == 0) {
    drop_chunk(book, chunk.id);
    return;
  }
  bool first_changed = false;
  if (chunk.first == key) {
    // The next entry in the order, which is this chunk's.
    if (const auto next = key_at(book, key, 0)) {
      chunk.first = *next;
      first_changed = true;
    }
  }
  // A small chunk takes in the next one when both fit in one.
  if (chunk.size < smallest_chunk) {
    const auto next = chunk_after(book, chunk.id);
    if (next && chunk.size + next->size <= largest_chunk) {
      drop_chunk(book, next->id);
      chunk.size += next->size;
    }
  }
  if (first_changed) set_chunk(book, chunk);
  else set_chunk_size(book, chunk);
}

void store_db::make_chunks() {
  // Every book's entries in order, in half full chunks.
  db_.execute("DELETE FROM chunks");
  std::vector<std::pair<int64_t, row_key>> rows;
  {
    auto c = query("SELECT book, nameless, name_key, seq FROM entries"
                   " ORDER BY book, nameless, name_key, seq");
    while (c.step()) rows.push_back({c.integer(0), {c.integer(1), c.text(2), c.integer(3)}});
  }
  std::optional<chunk_info> open;
  int64_t book = -1;
  for (const auto &[row_book, key] : rows) {
    if (row_book != book || open->size == largest_chunk / 2) {
      if (open) set_chunk(static_cast<int32_t>(book), *open);
      open = chunk_info{row_book != book ? 0 : open->id + chunk_spacing, 0, key};
      book = row_book;
    }
    ++open->size;
  }
  if (open) set_chunk(static_cast<int32_t>(book), *open);
}

}  // namespace pbstore
