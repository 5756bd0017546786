#include "book_walk.h"

#include <algorithm>

namespace pbstore {

namespace {

// A book's rows in the table's order: the unique id, whether the entry
// still has the key it came with (its row stands in name order), the
// document.
const char book_rows_sql[] =
    "SELECT uid, home_nameless = nameless AND home_key = name_key, document FROM entries"
    " WHERE book = ?1 ORDER BY home_nameless, home_key, uid";

}  // namespace

bool book_walk::continues(kind k) const {
  return kind_ == k && pthread_equal(thread_, pthread_self());
}

void book_walk::end() {
  uids_.clear();
  index_of_.clear();
  if (rows_) rows_->reset();
  row_ready_ = false;
  if (transaction_open_) db_.database().try_run_kept("ROLLBACK");
  transaction_open_ = false;
  whole_book_.clear();
  books_.clear();
  kind_ = kind::none;
}

void book_walk::end_if_this_thread() {
  if (kind_ != kind::none && pthread_equal(thread_, pthread_self())) end();
}

bool book_walk::in_wal_mode() {
  // Asked at every walk: another process may have turned WAL on since.
  auto c = db_.query("PRAGMA journal_mode");
  return c.step() && c.text(0) == "wal";
}

namespace {

template <typename Value>
bool uid_less(const std::pair<uint32_t, Value> &a, uint32_t uid) {
  return a.first < uid;
}

}  // namespace

void book_walk::read_whole_book() {
  // The rows by unique id (a sorted list, not a hash map: see index_of_).
  std::vector<std::pair<uint32_t, std::string>> documents;
  {
    sqlite::statement rows(db_.database(), book_rows_sql);
    rows.bind(1, book_);
    while (rows.step()) documents.emplace_back(static_cast<uint32_t>(rows.integer(0)), rows.text(2));
  }
  std::sort(documents.begin(), documents.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  int32_t position = 0;
  for (const uint32_t uid : db_.uids_in_order(book_)) {
    const auto document = std::lower_bound(documents.begin(), documents.end(), uid, uid_less<std::string>);
    if (document == documents.end() || document->first != uid)
      throw store_error(storage_error, "a chunk lists an entry that does not exist");
    whole_book_.push_back({position++, uid, std::move(document->second)});
  }
}

std::optional<int32_t> book_walk::index_of(uint32_t uid) const {
  const auto at = std::lower_bound(index_of_.begin(), index_of_.end(), uid, uid_less<int32_t>);
  if (at == index_of_.end() || at->first != uid) return std::nullopt;
  return at->second;
}

std::optional<std::string> book_walk::next_document(int32_t position) {
  const uint32_t due = uids_[static_cast<size_t>(position)];
  for (;;) {
    if (!row_ready_) {
      if (!rows_->step()) break;
      row_ready_ = true;
    }
    const auto uid = static_cast<uint32_t>(rows_->integer(0));
    if (uid == due) {
      row_ready_ = false;
      return rows_->text(2);
    }
    // Rows of entries handed out already and of renamed entries (read by
    // id when they are due) are passed over; a row in name order that is
    // not due yet waits for its turn.
    const auto index = index_of(uid);
    if (!index || *index < position || rows_->integer(1) == 0) {
      row_ready_ = false;
      continue;
    }
    break;
  }
  return db_.listed_document(book_, due);
}

std::optional<int32_t> book_walk::begin_entries(int32_t book) {
  end();
  if (direct_) {
    if (!db_.book(book)) return std::nullopt;
    return db_.entry_count(book);
  }
  const bool wal = in_wal_mode();
  db_.database().run_kept("BEGIN");
  transaction_open_ = true;
  try {
    if (!db_.book(book)) {
      end();
      return std::nullopt;
    }
    book_ = book;
    count_ = db_.entry_count(book);
    next_ = 0;
    if (count_ == 0) {
      end();
      return 0;
    }
    if (wal) {
      uids_ = db_.uids_in_order(book);
      index_of_.reserve(uids_.size());
      for (size_t i = 0; i < uids_.size(); ++i) index_of_.emplace_back(uids_[i], static_cast<int32_t>(i));
      std::sort(index_of_.begin(), index_of_.end());
      if (!rows_) rows_ = std::make_unique<sqlite::statement>(db_.database(), book_rows_sql);
      rows_->bind(1, book);
    } else {
      read_whole_book();
      db_.database().try_run_kept("ROLLBACK");
      transaction_open_ = false;
    }
  } catch (...) {
    end();
    throw;
  }
  kind_ = kind::entries;
  thread_ = pthread_self();
  return count_;
}

const located_entry *book_walk::entry_at(int32_t book, int32_t position) {
  if (!continues(kind::entries) || book != book_ || position != next_) {
    end();
    // The index and its document from one state of the book (the lookup
    // takes several queries); a hold's connection is in its transaction.
    std::optional<sqlite::read_transaction> one_state;
    if (!direct_) one_state.emplace(db_.database());
    auto entry = db_.entry_at(book, position);
    if (!entry) return nullptr;
    current_ = std::move(*entry);
    return &current_;
  }
  try {
    if (!transaction_open_) {
      if (static_cast<size_t>(position) >= whole_book_.size()) {
        end();
        return nullptr;
      }
      current_ = std::move(whole_book_[static_cast<size_t>(position)]);
    } else if (auto document = static_cast<size_t>(position) < uids_.size()
                                   ? next_document(position)
                                   : std::nullopt) {
      current_ = {position, uids_[static_cast<size_t>(position)], std::move(*document)};
    } else {  // the chunks record more entries than they list
      throw store_error(storage_error, "a chunk records more entries than it lists");
    }
  } catch (...) {
    end();
    throw;
  }
  if (++next_ == count_) end();
  return &current_;
}

std::optional<book_step> book_walk::book_at(int32_t id) {
  if (!continues(kind::books) || id != expected_book_) {
    end();
    books_ = db_.books();
    if (!direct_) {
      kind_ = kind::books;
      thread_ = pthread_self();
    }
  }
  const auto found = std::find_if(books_.begin(), books_.end(),
                                  [&](const book_info &b) { return b.id == id; });
  if (found == books_.end()) {
    end();
    return std::nullopt;
  }
  const book_step step{*found, found + 1 == books_.end() ? -1 : (found + 1)->id};
  expected_book_ = step.next;
  if (step.next == -1 || direct_) end();
  return step;
}

}  // namespace pbstore
