// The order of each book and the entry index.  The chunks table cuts each
// book's name order into runs of neighbours, chunks: each chunk row lists
// its entries' unique ids in order (members) and records its size and its
// first entry's key; chunk ids grow along the order (sparse, so that a new
// chunk fits between two).  The entries table holds each entry's row with
// its key and document where the key it came with put it (entries_by_uid
// finds it by unique id), so that a write that keeps the entry's place
// changes its row alone, and one that moves it changes its row in place
// and the one or two chunk rows it leaves and joins: a few small rows, not
// the entry's document moved through the table and the uid index.
//
// An entry's index is the sum of the sizes of the chunks before its own
// plus its place in its chunk's list: both cost the number of chunks plus
// one chunk, not the book's size.  A chunk that grows past largest_chunk
// splits in two; one that shrinks below smallest_chunk takes in the next
// one when both fit in one.
#include <algorithm>
#include <limits>
#include <vector>

#include "store_db.h"

namespace pbstore {

namespace {

constexpr int64_t largest_chunk = 128;
constexpr int64_t smallest_chunk = 16;
constexpr int64_t chunk_spacing = int64_t{1} << 32;

// The order of two keys by name alone (the sequence left out).
bool name_not_after(const row_key &a, const row_key &b) {
  if (a.nameless != b.nameless) return a.nameless < b.nameless;
  return a.name_key <= b.name_key;
}

bool same_name(const row_key &a, const row_key &b) {
  return a.nameless == b.nameless && a.name_key == b.name_key;
}

}  // namespace

std::vector<uint32_t> decode_members(const std::string &bytes) {
  std::vector<uint32_t> uids(bytes.size() / 4);
  for (size_t i = 0; i < uids.size(); ++i) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + 4 * i);
    uids[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  }
  return uids;
}

std::string encode_members(const std::vector<uint32_t> &uids) {
  std::string bytes(4 * uids.size(), '\0');
  for (size_t i = 0; i < uids.size(); ++i)
    for (int k = 0; k < 4; ++k)
      bytes[4 * i + static_cast<size_t>(k)] = static_cast<char>(uids[i] >> (24 - 8 * k) & 0xff);
  return bytes;
}

row_key row_key::of(const order_key &key, int64_t seq) {
  return {key.nameless ? 1 : 0, key.folded, seq};
}

int32_t store_db::entry_count(int32_t book) {
  auto c = query("SELECT coalesce(sum(size), 0) FROM chunks WHERE book = ?1");
  c.bind(1, book);
  return c.step() ? static_cast<int32_t>(c.integer(0)) : 0;
}

// A chunk row, its list included.
#define PB_CHUNK_COLUMNS "chunk, size, first_nameless, first_key, first_seq, members"

namespace {

template <typename Cursor>
store_db::chunk_info chunk_from(const Cursor &c) {
  return {c.integer(0), c.integer(1), {c.integer(2), c.text(3), c.integer(4)},
          decode_members(c.blob(5))};
}

}  // namespace

std::optional<store_db::chunk_info> store_db::chunk_holding(int32_t book, const row_key &key) {
  // The chunk with the last first entry not after the key (chunks_by_first).
  auto c = query("SELECT " PB_CHUNK_COLUMNS " FROM chunks"
                 " WHERE book = ?1 AND (first_nameless, first_key, first_seq) <= (?2, ?3, ?4)"
                 " ORDER BY first_nameless DESC, first_key DESC, first_seq DESC LIMIT 1");
  c.bind(1, book).bind(2, key.nameless).bind(3, key.name_key).bind(4, key.seq);
  if (!c.step()) return std::nullopt;
  return chunk_from(c);
}

std::optional<store_db::chunk_info> store_db::first_chunk(int32_t book) {
  auto c = query("SELECT " PB_CHUNK_COLUMNS " FROM chunks WHERE book = ?1 ORDER BY chunk LIMIT 1");
  c.bind(1, book);
  if (!c.step()) return std::nullopt;
  return chunk_from(c);
}

std::optional<store_db::chunk_info> store_db::chunk_after(int32_t book, int64_t chunk) {
  auto c = query("SELECT " PB_CHUNK_COLUMNS " FROM chunks"
                 " WHERE book = ?1 AND chunk > ?2 ORDER BY chunk LIMIT 1");
  c.bind(1, book).bind(2, chunk);
  if (!c.step()) return std::nullopt;
  return chunk_from(c);
}

void store_db::load_members(int32_t book, chunk_info &chunk) {
  auto c = query("SELECT members FROM chunks WHERE book = ?1 AND chunk = ?2");
  c.bind(1, book).bind(2, chunk.id);
  chunk.members = c.step() ? decode_members(c.blob(0)) : std::vector<uint32_t>{};
}

std::optional<row_key> store_db::key_of(int32_t book, uint32_t uid) {
  auto c = query("SELECT nameless, name_key, seq FROM entries WHERE book = ?1 AND uid = ?2");
  c.bind(1, book).bind(2, static_cast<int64_t>(uid));
  if (!c.step()) return std::nullopt;
  return row_key{c.integer(0), c.text(1), c.integer(2)};
}

row_key store_db::member_key(int32_t book, uint32_t uid) {
  auto key = key_of(book, uid);
  if (!key) throw store_error(storage_error, "a chunk lists an entry that does not exist");
  return std::move(*key);
}

std::optional<uint32_t> store_db::uid_at(int32_t book, int32_t position) {
  if (position < 0) return std::nullopt;
  int64_t before = 0;
  std::optional<chunk_info> found;
  {
    auto c = query("SELECT chunk, size FROM chunks WHERE book = ?1 ORDER BY chunk");
    c.bind(1, book);
    while (!found && c.step()) {
      if (position < before + c.integer(1)) found = chunk_info{c.integer(0), c.integer(1), {}, {}};
      else before += c.integer(1);
    }
  }
  if (!found) return std::nullopt;
  load_members(book, *found);
  const auto at = static_cast<size_t>(position - before);
  if (at >= found->members.size())
    throw store_error(storage_error, "a chunk records more entries than it lists");
  return found->members[at];
}

std::vector<uint32_t> store_db::uids_in_order(int32_t book) {
  auto c = query("SELECT members FROM chunks WHERE book = ?1 ORDER BY chunk");
  c.bind(1, book);
  std::vector<uint32_t> uids;
  while (c.step()) {
    const auto members = decode_members(c.blob(0));
    uids.insert(uids.end(), members.begin(), members.end());
  }
  return uids;
}

std::optional<int32_t> store_db::position_of(int32_t book, uint32_t uid) {
  const auto key = key_of(book, uid);
  if (!key) return std::nullopt;
  return position_at(book, *key, uid);
}

std::optional<int32_t> store_db::position_at(int32_t book, const row_key &key, uint32_t uid) {
  auto chunk = chunk_holding(book, key);
  if (!chunk) return std::nullopt;
  const auto member = std::find(chunk->members.begin(), chunk->members.end(), uid);
  if (member == chunk->members.end()) return std::nullopt;
  auto c = query("SELECT coalesce(sum(size), 0) FROM chunks WHERE book = ?1 AND chunk < ?2");
  c.bind(1, book).bind(2, chunk->id);
  if (!c.step()) return std::nullopt;
  return static_cast<int32_t>(c.integer(0) + (member - chunk->members.begin()));
}

void store_db::write_chunk(int32_t book, const chunk_info &chunk, bool first_changed) {
  if (!first_changed) {
    // The size and the list only: chunks_by_first, which holds the first
    // entry's key, stays untouched, and with it a page the commit writes.
    auto c = query("UPDATE chunks SET size = ?3, members = ?4 WHERE book = ?1 AND chunk = ?2");
    c.bind(1, book).bind(2, chunk.id).bind(3, static_cast<int64_t>(chunk.members.size()))
        .bind_blob(4, encode_members(chunk.members)).run();
    return;
  }
  auto c = query("INSERT INTO chunks(book, chunk, size, first_nameless, first_key, first_seq,"
                 " members) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(book, chunk) DO UPDATE"
                 " SET size = excluded.size, first_nameless = excluded.first_nameless,"
                 " first_key = excluded.first_key, first_seq = excluded.first_seq,"
                 " members = excluded.members");
  c.bind(1, book).bind(2, chunk.id).bind(3, static_cast<int64_t>(chunk.members.size()))
      .bind(4, chunk.first.nameless).bind(5, chunk.first.name_key).bind(6, chunk.first.seq)
      .bind_blob(7, encode_members(chunk.members)).run();
}

void store_db::drop_chunk(int32_t book, int64_t chunk) {
  auto c = query("DELETE FROM chunks WHERE book = ?1 AND chunk = ?2");
  c.bind(1, book).bind(2, chunk).run();
}

store_db::place store_db::place_for(int32_t book, const order_key &key) {
  // Behind the entries of an equal name: the chunk of the last first entry
  // whose name is not after it, and in its list past the last such entry.
  const row_key name = row_key::of(key, std::numeric_limits<int64_t>::max());
  auto chunk = chunk_holding(book, name);
  if (!chunk) {
    // Before every entry: at the front of the first chunk, or a first chunk.
    chunk = first_chunk(book);
    if (!chunk) return {chunk_info{0, 0, row_key::of(key, 0), {}}, 0, row_key::of(key, 0)};
    return {std::move(*chunk), 0, row_key::of(key, 0)};
  }
  // members[0] is the chunk's first entry, not after the name.
  row_key before = chunk->first;
  size_t low = 1, high = chunk->members.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    row_key probe = member_key(book, chunk->members[middle]);
    if (name_not_after(probe, name)) {
      low = middle + 1;
      before = std::move(probe);
    } else {
      high = middle;
    }
  }
  const int64_t seq = same_name(before, name) ? before.seq + 1 : 0;
  return {std::move(*chunk), low, row_key::of(key, seq)};
}

void store_db::join_chunk(int32_t book, place &at, uint32_t uid) {
  chunk_info &chunk = at.chunk;
  chunk.members.insert(chunk.members.begin() + static_cast<std::ptrdiff_t>(at.index), uid);
  const bool first_changed = at.index == 0;
  if (first_changed) chunk.first = at.row;
  write_chunk(book, chunk, first_changed);
  if (static_cast<int64_t>(chunk.members.size()) > largest_chunk) split_chunk(book, chunk);
}

row_key store_db::place_entry(const char *row_sql, int32_t book, uint32_t uid,
                              const order_key &key, const std::string &document) {
  place at = place_for(book, key);
  {
    auto c = query(row_sql);
    c.bind(1, book).bind(2, static_cast<int64_t>(uid)).bind(3, at.row.nameless)
        .bind(4, at.row.name_key).bind(5, at.row.seq).bind(6, document).run();
  }
  join_chunk(book, at, uid);
  return at.row;
}

row_key store_db::insert_entry(int32_t book, uint32_t uid, const order_key &key,
                               const std::string &document) {
  return place_entry("INSERT INTO entries(book, home_nameless, home_key, uid, nameless, name_key,"
                     " seq, document) VALUES (?1, ?3, ?4, ?2, ?3, ?4, ?5, ?6)",
                     book, uid, key, document);
}

row_key store_db::move_entry(int32_t book, uint32_t uid, const row_key &from, const order_key &key,
                             const std::string &document) {
  if (auto chunk = chunk_holding(book, from)) leave_chunk(book, uid, std::move(*chunk));
  // The row changes in place (its home stays): its key and document.
  return place_entry("UPDATE entries SET nameless = ?3, name_key = ?4, seq = ?5, document = ?6"
                     " WHERE book = ?1 AND uid = ?2",
                     book, uid, key, document);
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
  const auto lower_size = static_cast<std::ptrdiff_t>(chunk.members.size() / 2);
  chunk_info lower{chunk.id, lower_size, chunk.first,
                   {chunk.members.begin(), chunk.members.begin() + lower_size}};
  chunk_info upper{chunk.id + (bound - chunk.id) / 2,
                   static_cast<int64_t>(chunk.members.size()) - lower_size,
                   member_key(book, chunk.members[static_cast<size_t>(lower_size)]),
                   {chunk.members.begin() + lower_size, chunk.members.end()}};
  write_chunk(book, lower, false);
  write_chunk(book, upper, true);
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
  // Not listed when no chunk holds it: pbstore check reports that.
  if (auto chunk = chunk_holding(book, *key)) leave_chunk(book, uid, std::move(*chunk));
  return true;
}

void store_db::leave_chunk(int32_t book, uint32_t uid, chunk_info chunk) {
  const auto member = std::find(chunk.members.begin(), chunk.members.end(), uid);
  if (member == chunk.members.end()) return;  // pbstore check reports it
  const bool first_changed = member == chunk.members.begin();
  chunk.members.erase(member);
  if (chunk.members.empty()) {
    drop_chunk(book, chunk.id);
    return;
  }
  if (first_changed) chunk.first = member_key(book, chunk.members.front());
  // A small chunk takes in the next one when both fit in one.
  if (static_cast<int64_t>(chunk.members.size()) < smallest_chunk) {
    if (auto next = chunk_after(book, chunk.id);
        next && static_cast<int64_t>(chunk.members.size()) + next->size <= largest_chunk) {
      drop_chunk(book, next->id);
      chunk.members.insert(chunk.members.end(), next->members.begin(), next->members.end());
    }
  }
  write_chunk(book, chunk, first_changed);
}

void store_db::make_chunks() {
  // Every book's entries in order, in half full chunks.
  db_.execute("DELETE FROM chunks");
  struct listed {
    int64_t book;
    row_key key;
    uint32_t uid;
  };
  std::vector<listed> rows;
  {
    auto c = query("SELECT book, nameless, name_key, seq, uid FROM entries"
                   " ORDER BY book, nameless, name_key, seq");
    while (c.step())
      rows.push_back({c.integer(0), {c.integer(1), c.text(2), c.integer(3)},
                      static_cast<uint32_t>(c.integer(4))});
  }
  std::optional<chunk_info> open;
  int64_t book = -1;
  for (const auto &row : rows) {
    if (row.book != book || static_cast<int64_t>(open->members.size()) == largest_chunk / 2) {
      if (open) write_chunk(static_cast<int32_t>(book), *open, true);
      open = chunk_info{row.book != book ? 0 : open->id + chunk_spacing, 0, row.key, {}};
      book = row.book;
    }
    open->members.push_back(row.uid);
  }
  if (open) write_chunk(static_cast<int32_t>(book), *open, true);
}

}  // namespace pbstore
