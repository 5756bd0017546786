// The store keeps every book in the order of the module's sorted list by
// name: names compared as strcasecmp compares them, the entries without a
// name after all named ones, equal names in the order they took their
// place.  A write hands back the index where its entry now stands.  Older
// databases are upgraded into that order.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include <sqlite3.h>

#include "tests/store/store_fixture.h"

namespace {

// A document whose realName is `name`; "-" gives one without realName.
std::string named(const std::string &name, const std::string &tag) {
  if (name == "-") return "<contact><person></person><category>" + tag + "</category></contact>";
  return "<contact><person><realName>" + name + "</realName></person><category>" + tag +
         "</category></contact>";
}

// The tags (category) of the book's entries in store order.
std::vector<std::string> tags_in(int32_t book) {
  std::vector<std::string> tags;
  for (int32_t i = 0, n = entry_count(book); i < n; ++i)
    tags.push_back(element_text(read_document(book, i), "category"));
  return tags;
}

struct arrival {
  std::string name;  // "-": none
  std::string tag;
};

// The sorted list's order of the arrivals: a stable sort by name, the
// nameless last.
std::vector<std::string> expected_tags(std::vector<arrival> arrivals) {
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const arrival &a, const arrival &b) {
    const bool a_named = a.name != "-", b_named = b.name != "-";
    if (a_named != b_named) return a_named;
    return a_named && strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  std::vector<std::string> tags;
  for (const auto &a : arrivals) tags.push_back(a.tag);
  return tags;
}

// Names that strcasecmp orders other than a plain byte comparison or a
// locale would: letter case, a prefix, punctuation between the capitals and
// the small letters, bytes past 127, digits, blanks, equal names in
// different case.
const std::vector<std::string> awkward_names = {
    "bob", "Bob", "BOB", "bo", "Bobby", "b_x", "B[", "bz", "_lead", "[x", "Zed", "zed",
    "\xc3\xa9mile", "Emile", "emile", "10", "9", " space", "a b", "ab", "A", "-", "-", "&amp;x",
    "-", "\xc3\x89MILE", "~tilde", "`tick"};

TEST_F(store_test, entries_written_in_random_order_stand_in_name_order) {
  for (const int32_t book : {int32_t{0}, int32_t{255}}) {
    SCOPED_TRACE("book " + std::to_string(book));
    std::mt19937 random(static_cast<unsigned>(book) + 11);
    std::vector<arrival> arrivals;
    for (size_t i = 0; i < awkward_names.size(); ++i)
      arrivals.push_back({awkward_names[i], std::to_string(i)});
    std::shuffle(arrivals.begin(), arrivals.end(), random);
    std::vector<arrival> so_far;
    for (const auto &a : arrivals) {
      const int32_t index = add_entry(book, named(a.name, a.tag));
      so_far.push_back(a);
      // The index handed back is where the entry stands now.
      EXPECT_EQ(element_text(read_document(book, index), "category"), a.tag) << a.name;
    }
    // "&amp;x" is the name "&x" once the document is read.
    for (auto &a : so_far)
      if (a.name == "&amp;x") a.name = "&x";
    EXPECT_EQ(tags_in(book), expected_tags(so_far));
  }
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(store_test, a_realname_without_text_leaves_the_entry_without_a_name) {
  // Each goes behind every named entry, in the order of arrival.
  for (const char *document :
       {"<contact><person><realName></realName></person><category>1</category></contact>",
        "<contact><person><realName/></person><category>2</category></contact>",
        "<contact><person><realName><b>x</b></realName></person><category>3</category></contact>",
        "<contact><category>4</category></contact>"})
    add_entry(0, document);
  add_entry(0, named("zz", "5"));
  // Only the first realName names the entry, wherever it stands.
  add_entry(0, "<contact><category>6</category><x><realName>aa</realName></x>"
               "<realName>zzz</realName></contact>");
  EXPECT_EQ(tags_in(0), (std::vector<std::string>{"6", "5", "1", "2", "3", "4"}));
}

// A write that changes the name moves the entry behind the entries of an
// equal name; one that keeps the name (also in other letter case) keeps
// its place; the index handed back is the entry's index after the write.
TEST_F(store_test, a_renaming_write_moves_the_entry_and_hands_back_its_index) {
  struct step {
    const char *what;
    int32_t index;     // the entry written, by index
    const char *name;  // its new name ("-": none)
    std::vector<std::string> tags;  // the book afterwards
    int32_t handed_back;
  };
  // The book: a(0) b(1) c(2) c(3) d(4), tags in arrival order.
  const std::vector<step> steps = {
      {"to the end", 0, "e", {"1", "2", "3", "4", "0"}, 4},
      {"to the front", 4, "A", {"0", "1", "2", "3", "4"}, 0},
      {"same name, other case: stays", 2, "C", {"0", "1", "2", "3", "4"}, 2},
      {"onto an equal name: goes behind it", 1, "c", {"0", "2", "3", "1", "4"}, 3},
      {"same name again: stays among its equals", 1, "C", {"0", "2", "3", "1", "4"}, 1},
      {"without a name: behind all", 0, "-", {"2", "3", "1", "4", "0"}, 4},
      {"a name again", 4, "b", {"0", "2", "3", "1", "4"}, 0},
  };
  for (const char *name : {"a", "b", "c", "c", "d"}) {
    const int32_t n = entry_count(0);
    add_entry(0, named(name, std::to_string(n)));
  }
  ASSERT_EQ(tags_in(0), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    const std::string tag = element_text(read_document(0, s.index), "category");
    int32_t index = s.index;
    ASSERT_EQ(pb_write_entry(0, &index, named(s.name, tag).c_str()), 0);
    EXPECT_EQ(index, s.handed_back);
    EXPECT_EQ(tags_in(0), s.tags);
  }
  // Written by unique id, the entry moves as well.
  const std::string uid = element_text(read_document(0, 0), "uniqueid");
  ASSERT_EQ(pb_write_entry_by_unique_id(0, uid.c_str(), named("zz", "0").c_str()), 0);
  EXPECT_EQ(tags_in(0), (std::vector<std::string>{"2", "3", "1", "4", "0"}));
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// Copies land at their name position: a whole book, and entries copied and
// moved by unique id as the module does it (read by uid, add, delete).
TEST_F(store_test, copies_land_at_their_name_position) {
  int32_t target = -1;
  ASSERT_EQ(pb_create_new_book("Target", &target), 0);
  for (const char *name : {"b", "d", "-"}) add_entry(target, named(name, std::string("t") + name));
  for (const char *name : {"e", "c", "a"}) add_entry(0, named(name, std::string("s") + name));
  ASSERT_EQ(pb_copy_book(0, target), 0);
  EXPECT_EQ(tags_in(target),
            (std::vector<std::string>{"sa", "tb", "sc", "td", "se", "t-"}));
  ASSERT_EQ(pb_lock(), 0);
  for (const int32_t from : {0, 1}) {  // "a", then "e" (after "a" moved away)
    const std::string uid = element_text(read_document(0, from), "uniqueid");
    char *document = nullptr;
    ASSERT_EQ(pb_read_entry_by_unique_id(0, uid.c_str(), &document), 0);
    int32_t index = -1;
    const int32_t written = pb_write_entry(target, &index, document);
    pb_free_buffer(document);
    ASSERT_EQ(written, 0);
    EXPECT_EQ(element_text(read_document(target, index), "category"), from == 0 ? "sa" : "se");
    ASSERT_EQ(pb_delete_entry_by_unique_id(0, uid.c_str()), 0);
  }
  ASSERT_EQ(pb_unlock(), 0);
  EXPECT_EQ(tags_in(0), (std::vector<std::string>{"sc"}));
  EXPECT_EQ(tags_in(target),
            (std::vector<std::string>{"sa", "sa", "tb", "sc", "td", "se", "se", "t-"}));
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// Many entries written into one spot of the book (each new name lands just
// behind "a", so the first part of the book keeps splitting until its
// chunk ids run out and are given anew), then most of them deleted again, all checked against a model
// of the book: the index each write hands back, a read at random indexes,
// and the whole order at the end.
TEST_F(store_test, indexes_stay_right_while_a_large_book_grows_in_one_spot_and_shrinks) {
  std::vector<std::string> model;  // names in store order
  ASSERT_EQ(pb_lock(), 0);
  for (const char *name : {"a", "b", "c"}) {
    add_entry(0, entry_document(name));
    model.push_back(name);
  }
  std::mt19937 random(3);
  const auto check_some = [&](const char *when) {
    for (int probe = 0; probe < 5; ++probe) {
      const auto at = static_cast<int32_t>(random() % model.size());
      ASSERT_EQ(element_text(read_document(0, at), "realName"), model[static_cast<size_t>(at)])
          << when << ", entry " << at;
    }
  };
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "a%05d", 99999 - i);
    const int32_t index = add_entry(0, entry_document(name));
    ASSERT_EQ(index, 1) << name;
    model.insert(model.begin() + index, name);
    if (i % 97 == 0) check_some("growing");
  }
  while (model.size() > 40) {
    const auto at = static_cast<int32_t>(random() % model.size());
    ASSERT_EQ(pb_delete_entry(0, at), 0);
    model.erase(model.begin() + at);
    if (model.size() % 89 == 0) check_some("shrinking");
  }
  ASSERT_EQ(pb_unlock(), 0);
  EXPECT_EQ(names_in(0), model);
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// Renames in a book of many chunks, by index and by unique id, checked
// against a model: the names repeat, so that equal names run across chunk
// boundaries; some renames only change the letter case, some land in the
// chunk they left, some move a chunk's first entry.  The index each write
// hands back, reads at random indexes and the whole order at the end.
TEST_F(store_test, renames_across_a_book_of_many_chunks_keep_every_index_right) {
  std::mt19937 random(11);
  const auto some_name = [&] {
    char name[16];
    std::snprintf(name, sizeof name, "%c%03u", random() % 2 ? 'n' : 'N',
                  static_cast<unsigned>(random() % 300));
    return std::string(name);
  };
  const auto goes_after = [](const std::string &name, const std::string &other) {
    return strcasecmp(name.c_str(), other.c_str()) < 0;
  };
  std::vector<std::string> model;  // names in store order
  ASSERT_EQ(pb_lock(), 0);
  for (int i = 0; i < 900; ++i) {
    const std::string name = some_name();
    const int32_t index = add_entry(0, entry_document(name));
    const auto place = std::upper_bound(model.begin(), model.end(), name, goes_after);
    ASSERT_EQ(index, place - model.begin()) << name;
    model.insert(place, name);
  }
  for (int i = 0; i < 1500; ++i) {
    const auto at = static_cast<size_t>(random() % model.size());
    std::string name = some_name();
    if (i % 10 == 0) {  // the same name in other letter case: stays
      name = model[at];
      name[0] = name[0] == 'n' ? 'N' : 'n';
    }
    int32_t handed_back = static_cast<int32_t>(at);
    if (i % 2) {
      const std::string uid = element_text(read_document(0, handed_back), "uniqueid");
      ASSERT_EQ(pb_write_entry_by_unique_id(0, uid.c_str(), entry_document(name).c_str()), 0);
    } else {
      ASSERT_EQ(pb_write_entry(0, &handed_back, entry_document(name).c_str()), 0);
    }
    auto place = model.begin() + static_cast<std::ptrdiff_t>(at);
    if (strcasecmp(name.c_str(), model[at].c_str()) == 0) {
      *place = name;
    } else {
      model.erase(place);
      place = model.insert(std::upper_bound(model.begin(), model.end(), name, goes_after), name);
    }
    if (i % 2 == 0) {
      ASSERT_EQ(handed_back, place - model.begin()) << "rename " << i << " to " << name;
    }
    if (i % 50 == 0) {
      const auto probe = static_cast<int32_t>(random() % model.size());
      ASSERT_EQ(element_text(read_document(0, probe), "realName"), model[static_cast<size_t>(probe)])
          << "after rename " << i << ", entry " << probe;
    }
  }
  ASSERT_EQ(pb_unlock(), 0);
  EXPECT_EQ(names_in(0), model);
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
}

std::string with_uid(std::string document, int uid) {
  return document.insert(document.rfind("</contact>"),
                         "<uniqueid>" + std::to_string(uid) + "</uniqueid>");
}

void make_database(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char *message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

const char old_tables[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE books(id INTEGER PRIMARY KEY CHECK (id BETWEEN 0 AND 255),"
    "  name TEXT NOT NULL, modified INTEGER NOT NULL);"
    "CREATE TABLE uid_counters(book INTEGER PRIMARY KEY, next INTEGER NOT NULL);"
    "CREATE TABLE settings(name TEXT PRIMARY KEY, value INTEGER);"
    "INSERT INTO books VALUES (0, 'Phonebook', 1), (255, 'Internal numbers', 1);"
    "INSERT INTO uid_counters VALUES (0, 9);";

// An entry of an older database, in its book's old position order.
struct old_entry {
  int book;
  int uid;
  std::string name;  // "-": none
};

// The document an older database holds for the entry.
std::string old_document(const old_entry &e) {
  return with_uid(named(e.name, std::to_string(e.uid)), e.uid);
}

// A database of an older layout holding the entries at positions 0, 1, ...
// of their books in the order given (versions 3 and 4: as their sequence
// numbers); version 4 with one chunk a book that counts it.
std::string old_layout_sql(int version, const std::vector<old_entry> &entries) {
  std::string sql = old_tables;
  if (version == 1) {
    sql += "CREATE TABLE entries(book INTEGER NOT NULL, position INTEGER NOT NULL,"
           "  uid INTEGER NOT NULL, document TEXT NOT NULL,"
           "  PRIMARY KEY (book, position)) WITHOUT ROWID;"
           "CREATE UNIQUE INDEX entries_by_uid ON entries(book, uid);";
  } else if (version == 2) {
    sql += "CREATE TABLE entries(book INTEGER NOT NULL, position INTEGER NOT NULL,"
           "  uid INTEGER NOT NULL, PRIMARY KEY (book, position)) WITHOUT ROWID;"
           "CREATE TABLE documents(book INTEGER NOT NULL, uid INTEGER NOT NULL,"
           "  document TEXT NOT NULL, PRIMARY KEY (book, uid)) WITHOUT ROWID;";
  } else {  // name order already, in the entries table itself
    sql += "CREATE TABLE entries(book INTEGER NOT NULL, nameless INTEGER NOT NULL,"
           "  name_key TEXT NOT NULL, seq INTEGER NOT NULL, uid INTEGER NOT NULL,"
           "  document TEXT NOT NULL,"
           "  PRIMARY KEY (book, nameless, name_key, seq)) WITHOUT ROWID;"
           "CREATE UNIQUE INDEX entries_by_uid ON entries(book, uid);";
    if (version == 3) {  // without the chunks
      sql += "CREATE INDEX entries_in_order ON entries(book, nameless, name_key, seq, uid);";
    } else {  // with chunks that count the order
      sql += "CREATE TABLE chunks(book INTEGER NOT NULL, chunk INTEGER NOT NULL,"
             "  size INTEGER NOT NULL, first_nameless INTEGER NOT NULL,"
             "  first_key TEXT NOT NULL, first_seq INTEGER NOT NULL,"
             "  PRIMARY KEY (book, chunk)) WITHOUT ROWID;"
             "CREATE INDEX chunks_by_first ON chunks(book, first_nameless, first_key, first_seq);";
    }
  }
  std::map<int, int> positions;
  for (const old_entry &e : entries) {
    const std::string book = std::to_string(e.book), at = std::to_string(positions[e.book]++),
                      id = std::to_string(e.uid), document = old_document(e);
    if (version == 1) {
      sql += "INSERT INTO entries VALUES (" + book + ", " + at + ", " + id + ", '" + document + "');";
    } else if (version == 2) {
      sql += "INSERT INTO entries VALUES (" + book + ", " + at + ", " + id + ");"
             "INSERT INTO documents VALUES (" + book + ", " + id + ", '" + document + "');";
    } else {
      const bool nameless = e.name == "-";
      sql += "INSERT INTO entries VALUES (" + book + ", " +
             std::string(nameless ? "1, ''" : "0, lower('" + e.name + "')") + ", " + at + ", " + id +
             ", '" + document + "');";
    }
  }
  if (version == 4)
    sql += "INSERT INTO chunks SELECT e.book, 0, (SELECT count(*) FROM entries c WHERE c.book = e.book),"
           "  e.nameless, e.name_key, e.seq FROM entries e WHERE NOT EXISTS (SELECT 1 FROM entries p"
           "  WHERE p.book = e.book AND (p.nameless, p.name_key, p.seq) < (e.nameless, e.name_key, e.seq));";
  for (const auto &[book, count] : positions) {
    if (book != 0 && book != 255)
      sql += "INSERT INTO books VALUES (" + std::to_string(book) + ", 'Book', 1);";
  }
  sql += "INSERT OR REPLACE INTO uid_counters SELECT book, max(uid) + 1 FROM entries GROUP BY book;"
         "PRAGMA user_version=" + std::to_string(version) + ";";
  return sql;
}

// The entries of every older layout, in their old positions: equal names
// keep that order, the nameless go last.
const std::vector<old_entry> old_entries = {
    {0, 7, "Zoe"}, {0, 3, "-"}, {0, 5, "adam"}, {0, 2, "Adam"}, {0, 8, "bea"}};

TEST_F(store_test, databases_of_every_older_layout_are_upgraded_into_name_order) {
  for (const int version : {1, 2, 3, 4}) {
    SCOPED_TRACE("version " + std::to_string(version));
    database = folder + "/v" + std::to_string(version) + ".db";
    setenv("PHONEBOOK_DB", database.c_str(), 1);
    make_database(database, old_layout_sql(version, old_entries));
    EXPECT_EQ(uids_in(0), (std::vector<int64_t>{5, 2, 8, 7, 3}));
    const auto checked = run_pbstore({"check"});
    EXPECT_EQ(checked.status, 0) << checked.output;
    // The upgraded book takes changes as a new one does.
    EXPECT_EQ(add_entry(0, named("adam", "new")), 2) << "behind the two of that name";
    EXPECT_EQ(pb_delete_entry_by_unique_id(0, "5"), 0);
    EXPECT_EQ(uids_in(0), (std::vector<int64_t>{2, 9, 8, 7, 3}));
  }
}

// Several books of many chunks' worth of entries, names repeating in other
// letter case and nameless ones among them: after the upgrade every book
// holds each of its entries once, in name order with equal names in their
// old order, each with the document it had.
TEST_F(store_test, upgrades_keep_every_entry_of_large_books_with_its_document) {
  std::mt19937 random(3);
  std::vector<old_entry> arrivals;
  std::map<int, std::vector<old_entry>> expected;  // each book in name order
  for (const auto &[book, count] : {std::pair{0, 700}, {3, 300}, {255, 40}}) {
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%c%03u", random() % 2 ? 'n' : 'N',
                    static_cast<unsigned>(random() % 150));
      // Unique ids in no relation to the arrival order.
      arrivals.push_back({book, 1 + i * 7919 % 100003, random() % 13 ? name : "-"});
      expected[book].push_back(arrivals.back());
    }
  }
  for (auto &[book, list] : expected) {
    std::stable_sort(list.begin(), list.end(), [](const old_entry &a, const old_entry &b) {
      const bool a_named = a.name != "-", b_named = b.name != "-";
      if (a_named != b_named) return a_named;
      return a_named && strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
  }
  for (const int version : {1, 2, 3, 4}) {
    SCOPED_TRACE("version " + std::to_string(version));
    database = folder + "/large" + std::to_string(version) + ".db";
    setenv("PHONEBOOK_DB", database.c_str(), 1);
    make_database(database, old_layout_sql(version, arrivals));
    for (const auto &[book, list] : expected) {
      SCOPED_TRACE("book " + std::to_string(book));
      ASSERT_EQ(entry_count(book), static_cast<int32_t>(list.size()));
      for (size_t i = 0; i < list.size(); ++i)
        ASSERT_EQ(read_document(book, static_cast<int32_t>(i)), old_document(list[i])) << "index " << i;
    }
    const auto checked = run_pbstore({"check"});
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
}

}  // namespace
