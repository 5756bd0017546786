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
  // One problem per row of each query.
  const auto per_row = [&](const char *sql, auto describe) {
    sqlite::statement s(db_, sql);
    while (s.step()) problems.push_back(describe(s));
  };
  const auto number = [](const sqlite::statement &s, int column) {
    return std::to_string(s.integer(column));
  };
  per_row("SELECT e.book, e.uid FROM entries e WHERE NOT EXISTS"
          " (SELECT 1 FROM documents d WHERE d.book = e.book AND d.uid = e.uid)"
          " ORDER BY e.book, e.uid",
          [&](const sqlite::statement &s) {
            return "book " + number(s, 0) + ": unique id " + number(s, 1) +
                   " has a place in the order but no document";
          });
  per_row("SELECT d.book, d.uid FROM documents d WHERE NOT EXISTS"
          " (SELECT 1 FROM entries e WHERE e.book = d.book AND e.uid = d.uid)"
          " ORDER BY d.book, d.uid",
          [&](const sqlite::statement &s) {
            return "book " + number(s, 0) + ": the document of unique id " + number(s, 1) +
                   " belongs to no entry";
          });
  {
    sqlite::statement s(db_,
                        "SELECT d.book, max(d.uid), c.next FROM documents d"
                        " LEFT JOIN uid_counters c ON c.book = d.book GROUP BY d.book");
    while (s.step())
      if (s.is_null(2) || s.integer(2) <= s.integer(1))
        problems.push_back("book " + std::to_string(s.integer(0)) +
                           ": the unique id counter is not past the ids in use");
  }
  check_documents_and_order(problems);
  return problems;
}

void store_db::check_documents_and_order(std::vector<std::string> &problems) {
  // Each book in store order: every document parses and carries the
  // entry's unique id, the key the order row holds is the one its name
  // gives, and each name stands where the sorted list by name puts it
  // (strcasecmp against the entry before; names before the nameless).
  sqlite::statement s(db_, "SELECT e.book, e.uid, e.nameless, e.name_key, d.document"
                           " FROM entries e JOIN documents d ON d.book = e.book AND d.uid = e.uid"
                           " ORDER BY e.book, e.nameless, e.name_key, e.seq");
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

}  // namespace pbstore

