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
  // The sizes the chunks record are their entries, and chunk ids grow along
  // each book's order: the entry indexes are counted from them.
  {
    sqlite::statement s(db_, "SELECT c.book, c.chunk, c.size, (SELECT count(*) FROM entries e"
                             " WHERE e.book = c.book AND e.chunk = c.chunk) FROM chunks c"
                             " WHERE c.size <> (SELECT count(*) FROM entries e"
                             " WHERE e.book = c.book AND e.chunk = c.chunk) OR c.size < 1");
    while (s.step())
      problems.push_back("book " + std::to_string(s.integer(0)) + ": chunk " +
                         std::to_string(s.integer(1)) + " records " + std::to_string(s.integer(2)) +
                         " entries but holds " + std::to_string(s.integer(3)));
  }
  {
    sqlite::statement s(db_, "SELECT DISTINCT e.book, e.chunk FROM entries e WHERE NOT EXISTS"
                             " (SELECT 1 FROM chunks c WHERE c.book = e.book AND c.chunk = e.chunk)");
    while (s.step())
      problems.push_back("book " + std::to_string(s.integer(0)) + ": chunk " +
                         std::to_string(s.integer(1)) + " is not counted");
  }
  sqlite::statement s(db_, "SELECT book, chunk FROM entries ORDER BY book, nameless, name_key, seq");
  int64_t book = -1, chunk = 0, index = 0;
  while (s.step()) {
    if (s.integer(0) != book) {
      book = s.integer(0);
      index = 0;
    } else if (s.integer(1) < chunk) {
      problems.push_back("book " + std::to_string(book) + " entry " + std::to_string(index) +
                         ": its chunk stands before the chunk of the entry before it");
    }
    chunk = s.integer(1);
    ++index;
  }
}

}  // namespace pbstore

