// pbstore check: SQLite's integrity check and the store's invariants.
#include <strings.h>

#include "document.h"
#include "store_db.h"

namespace pbstore {

std::vector<std::string> store_db::check() {
  std::vector<std::string> problems;
  {
    sqlite::statement s(db_, "PRAGMA integrity_check");
    while (s.step()) {
      const std::string line = s.text(0);
      if (line != "ok") problems.push_back("integrity: " + line);
    }
  }
  for (int32_t required : {first_book, internal_numbers_book})
    if (!book(required)) problems.push_back("book " + std::to_string(required) + " is missing");
  {
    sqlite::statement s(db_, "SELECT DISTINCT book FROM entries");
    while (s.step())
      if (!this->book(static_cast<int32_t>(s.integer(0))))
        problems.push_back("entries of book " + std::to_string(s.integer(0)) +
                           ", which does not exist");
  }
  {
    sqlite::statement s(db_,
                        "SELECT e.book, max(e.uid), c.next FROM entries e"
                        " LEFT JOIN uid_counters c ON c.book = e.book GROUP BY e.book");
    while (s.step())
      if (s.is_null(2) || s.integer(2) <= s.integer(1))
        problems.push_back("book " + std::to_string(s.integer(0)) +
                           ": the unique id counter is not past the ids in use");
  }
  check_documents_and_order(problems);
  check_chunks(problems);
  return problems;
}

void store_db::check_documents_and_order(std::vector<std::string> &problems) {
  // Each book in store order: every document parses and carries the
  // entry's unique id, the key the order row holds is the one its name
  // gives, and each name stands where the sorted list by name puts it
  // (strcasecmp against the entry before; names before the nameless).
  sqlite::statement s(db_, "SELECT book, uid, nameless, name_key, document FROM entries"
                           " ORDER BY book, nameless, name_key, seq");
  int64_t book = -1;
  int32_t index = 0;
  std::optional<std::string> previous_name;
  bool previous_nameless = false;
  while (s.step()) {
    if (s.integer(0) != book) {
      book = s.integer(0);
      index = 0;
      previous_name.reset();
      previous_nameless = false;
    }
    const std::string where = "book " + std::to_string(book) + " entry " + std::to_string(index++);
    const std::string text = s.text(4);
    pbdoc::tree tree = pbdoc::parse(text.c_str());
    if (!tree) {
      problems.push_back(where + ": the document does not parse");
      continue;
    }
    const auto uid = pbdoc::unique_id_of(tree.get());
    if (!uid || *uid != static_cast<uint32_t>(s.integer(1)))
      problems.push_back(where + ": the document's uniqueid differs from the store's");
    const order_key key = order_key_of(tree.get());
    if (key != order_key{s.integer(2) != 0, s.text(3)})
      problems.push_back(where + ": the order holds another name than the document");
    const auto name = pbdoc::text_of(pbdoc::find(tree.get(), "realName"));
    if (key.nameless) {
      previous_nameless = true;
    } else {
      if (previous_nameless || (previous_name && strcasecmp(previous_name->c_str(), name->c_str()) > 0))
        problems.push_back(where + ": out of name order");
      previous_name = name;
    }
  }
}

void store_db::check_chunks(std::vector<std::string> &problems) {
  // Walked in each book's order, the entries fall into the chunks one run
  // after the other: each chunk's first entry exists and begins its run,
  // each run is as long as its chunk records, and the book's first entry
  // begins its first chunk.  The entry indexes are counted from them.
  struct counted {
    chunk_info chunk;
    int64_t held = 0;
    bool first_seen = false;
  };
  std::map<int64_t, std::vector<counted>> chunks_of;
  {
    sqlite::statement s(db_, "SELECT book, chunk, size, first_nameless, first_key, first_seq"
                             " FROM chunks ORDER BY book, chunk");
    while (s.step())
      chunks_of[s.integer(0)].push_back(
          {{s.integer(1), s.integer(2), {s.integer(3), s.text(4), s.integer(5)}}});
  }
  const auto where = [](int64_t book, const std::string &what) {
    return "book " + std::to_string(book) + ": " + what;
  };
  sqlite::statement s(db_, "SELECT book, nameless, name_key, seq FROM entries"
                           " ORDER BY book, nameless, name_key, seq");
  int64_t book = -1;
  size_t at = 0;  // the chunk of the entry just read, in chunks_of[book]
  std::vector<counted> *chunks = nullptr;
  while (s.step()) {
    const row_key key{s.integer(1), s.text(2), s.integer(3)};
    if (s.integer(0) != book) {
      book = s.integer(0);
      at = 0;
      chunks = &chunks_of[book];
      if (chunks->empty()) {
        problems.push_back(where(book, "its entries are not counted in chunks"));
        continue;
      }
      if (!((*chunks)[0].chunk.first == key))
        problems.push_back(where(book, "its first entry does not begin its first chunk"));
    }
    if (chunks->empty()) continue;
    if (at + 1 < chunks->size() && (*chunks)[at + 1].chunk.first == key) ++at;
    counted &current = (*chunks)[at];
    if (current.chunk.first == key) current.first_seen = true;
    ++current.held;
  }
  for (const auto &[id, list] : chunks_of)
    for (const counted &c : list) {
      if (!c.first_seen)
        problems.push_back(where(id, "chunk " + std::to_string(c.chunk.id) +
                                         " begins at an entry that does not begin its run"));
      if (c.held != c.chunk.size || c.chunk.size < 1)
        problems.push_back(where(id, "chunk " + std::to_string(c.chunk.id) + " records " +
                                         std::to_string(c.chunk.size) + " entries but holds " +
                                         std::to_string(c.held)));
    }
}

}  // namespace pbstore
