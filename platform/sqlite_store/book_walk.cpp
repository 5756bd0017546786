#include "book_walk.h"

#include <algorithm>

namespace pbstore {

bool book_walk::continues(kind k) const {
  return kind_ == k && pthread_equal(thread_, pthread_self());
}

void book_walk::end() {
  uids_.clear();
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

void book_walk::read_whole_book() {
  int32_t position = 0;
  for (const uint32_t uid : db_.uids_in_order(book_)) {
    auto document = db_.document_by_uid(book_, uid);
    if (!document) throw store_error(storage_error, "a chunk lists an entry that does not exist");
    whole_book_.push_back({position++, uid, std::move(*document)});
  }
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
                                   ? db_.document_by_uid(book, uids_[static_cast<size_t>(position)])
                                   : std::nullopt) {
      current_ = {position, uids_[static_cast<size_t>(position)], std::move(*document)};
    } else {  // the snapshot lists count_ entries: not reached
      end();
      return nullptr;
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
