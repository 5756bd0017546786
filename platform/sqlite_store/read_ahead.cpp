#include "read_ahead.h"

namespace pbstore {

namespace {

// A read that starts a window asks for a few entries; one that continues
// the last window for twice as many, up to the cap.  The window also stops
// growing past about a mebibyte of documents.
constexpr int32_t first_span = 4;
constexpr int32_t largest_span = 512;
constexpr size_t window_bytes = 1 << 20;

}  // namespace

bool read_ahead::current(int32_t book) {
  if (!stamp_ || book != book_) return false;
  const auto now = db_.database().wal_index_header();
  return now && *now == *stamp_;
}

void read_ahead::fill(int32_t book, int32_t position) {
  const bool continues = stamp_ && book == book_ &&
                         position == first_ + static_cast<int32_t>(entries_.size());
  stamp_.reset();
  entries_.clear();
  span_ = continues ? std::min(span_ * 2, largest_span) : first_span;
  // Read before the transaction begins: a commit that ends later changes it.
  const auto before = db_.database().wal_index_header();
  sqlite::read_transaction reading(db_.database());
  book_exists_ = db_.book(book).has_value();
  count_ = book_exists_ ? db_.entry_count(book) : 0;
  if (book_exists_) db_.entries_from(book, position, span_, window_bytes, entries_);
  book_ = book;
  first_ = position;
  stamp_ = before;
}

const located_entry *read_ahead::entry_at(int32_t book, int32_t position) {
  if (db_.database().in_transaction()) {
    auto entry = db_.entry_at(book, position);
    if (!entry) return nullptr;
    direct_ = std::move(*entry);
    return &direct_;
  }
  const auto in_window = [&]() -> const located_entry * {
    if (position < first_ || position - first_ >= static_cast<int32_t>(entries_.size()))
      return nullptr;
    return &entries_[static_cast<size_t>(position - first_)];
  };
  if (current(book)) {
    if (const located_entry *entry = in_window()) return entry;
    if (position < 0 || position >= count_) return nullptr;
  }
  fill(book, position);
  return in_window();
}

std::optional<int32_t> read_ahead::entry_count(int32_t book) {
  if (db_.database().in_transaction()) {
    if (!db_.book(book)) return std::nullopt;
    return db_.entry_count(book);
  }
  if (!current(book)) fill(book, 0);
  if (!book_exists_) return std::nullopt;
  return count_;
}

}  // namespace pbstore
