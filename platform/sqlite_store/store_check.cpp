// pbstore check: SQLite's integrity check and the store's invariants.
#include <strings.h>

#include "document.h"
#include "store_db.h"

namespace pbstore {

// Gathers every finding instead of stopping at the first, so an empty list means that nothing was
// found. A query that fails still throws.
std::vector<std::string> store_db::check() {
  std::vector<std::string> problems;
  {
    sqlite::statement s(db_, "PRAGMA integrity_check");
    while (s.step()) {
      // A sound database yields the single row "ok"; otherwise each row describes a problem.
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
    // A new book restarts the position and forgets the last name, as order is compared within one
    // book.
    if (s.integer(0) != book) {
      book = s.integer(0);
      index = 0;
      previous_name.reset();
      previous_nameless = false;
    }
    // The position advances before the document is parsed, so a broken entry still takes its
    // number and later ones are reported where they stand, counted from 0.
    const std::string where = "book " + std::to_string(book) + " entry " + std::to_string(index++);
    const std::string text = s.text(4);
    pbdoc::tree tree = pbdoc::parse(text.c_str());
    if (!tree) {
      problems.push_back(where + ": the document does not parse");
      // Nothing can be compared without a tree. The next entry is checked against the last one
      // that did parse.
      continue;
    }
    const auto uid = pbdoc::unique_id_of(tree.get());
    if (!uid || *uid != static_cast<uint32_t>(s.integer(1)))
      problems.push_back(where + ": the document's uniqueid differs from the store's");
    const order_key key = order_key_of(tree.get());
    // The key is worked out afresh from the document, so a stored name or nameless flag left
    // behind by a changed document shows up here.
    if (key != order_key{s.integer(2) != 0, s.text(3)})
      problems.push_back(where + ": the order holds another name than the document");
    const auto name = pbdoc::text_of(pbdoc::find(tree.get(), "realName"));
    if (key.nameless) {
      previous_nameless = true;
    } else {
      // Names equal apart from case pass in either order. "anna" after "Bert" is reported, and so
      // is a name that follows a nameless entry. The current name then becomes the one to compare
      // with, so in a, z, b, c just b is reported.
      if (previous_nameless || (previous_name && strcasecmp(previous_name->c_str(), name->c_str()) > 0))
        problems.push_back(where + ": out of name order");
      previous_name = name;
    }
  }
}

void store_db::check_chunks(std::vector<std::string> &problems) {
  // Each book's chunks, one after the other, list its entries in the order
  // of their keys, each once; each chunk records its list's size and the
  // key of the first entry it lists.  The entry indexes are counted from
  // them.
  std::map<int64_t, std::vector<chunk_info>> chunks_of;
  {
    sqlite::statement s(db_, "SELECT book, chunk, size, first_nameless, first_key, first_seq,"
                             " members FROM chunks ORDER BY book, chunk");
    while (s.step())
      chunks_of[s.integer(0)].push_back({s.integer(1), s.integer(2),
                                         {s.integer(3), s.text(4), s.integer(5)},
                                         decode_members(s.blob(6))});
  }
  // One pass over the entries fills both: the list in store order for the final comparison, and
  // the keys by id for looking up a chunk's first entry.
  struct book_entries {
    std::vector<uint32_t> in_order;
    std::map<uint32_t, row_key> keys;
  };
  std::map<int64_t, book_entries> entries_of;
  {
    sqlite::statement s(db_, "SELECT book, uid, nameless, name_key, seq FROM entries"
                             " ORDER BY book, nameless, name_key, seq");
    while (s.step()) {
      auto &book = entries_of[s.integer(0)];
      const auto uid = static_cast<uint32_t>(s.integer(1));
      book.in_order.push_back(uid);
      book.keys[uid] = {s.integer(2), s.text(3), s.integer(4)};
    }
  }
  const auto where = [](int64_t book, const std::string &what) {
    return "book " + std::to_string(book) + ": " + what;
  };
  // Looking up a book without chunks adds an empty list for it to the map. The loop below skips
  // such lists, so the book is reported once.
  for (const auto &[book, entries] : entries_of)
    if (chunks_of[book].empty()) problems.push_back(where(book, "its entries are not counted in chunks"));
  for (const auto &[book, chunks] : chunks_of) {
    if (chunks.empty()) continue;
    // Chunks of a book without entries meet an empty record here, so whatever ids they list make
    // the final comparison fail.
    const book_entries &entries = entries_of[book];
    std::vector<uint32_t> listed;
    for (const chunk_info &c : chunks) {
      const std::string chunk = "chunk " + std::to_string(c.id);
      // An empty chunk is a problem even when its recorded size is 0, because it has no first
      // entry for its key to describe.
      if (c.size != static_cast<int64_t>(c.members.size()) || c.members.empty())
        problems.push_back(where(book, chunk + " records " + std::to_string(c.size) +
                                           " entries but holds " +
                                           std::to_string(c.members.size())));
      // Added before the remaining checks, which may move on to the next chunk, so that the joined
      // list is complete.
      listed.insert(listed.end(), c.members.begin(), c.members.end());
      if (c.members.empty()) continue;
      const auto first = entries.keys.find(c.members.front());
      // The first id must exist among the book's entries and have exactly the key the chunk
      // recorded, seq included.
      if (first != entries.keys.end() && first->second == c.first) continue;
      // c refers to the element inside the vector, so comparing addresses tells whether it is the
      // first chunk and picks the wording.
      problems.push_back(where(book, &c == &chunks.front()
                                         ? "its first entry does not begin its first chunk"
                                         : chunk + " begins at an entry that does not begin its run"));
    }
    // One comparison finds missing, repeated, foreign and misplaced ids. With entries in the order
    // 3, 1, 2 the chunks {3, 1} and {2} pass, while {3, 1} and {1, 2} do not.
    if (listed != entries.in_order)
      problems.push_back(where(book, "the chunks do not list its entries once each in their order"));
  }
}

}  // namespace pbstore
