// The SQLite store through its C calls, over a temporary database.
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <sqlite3.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "platform/sqlite_store/store_db.h"
#include "tests/harness/lua_harness.h"
#include "tests/store/store_fixture.h"

namespace {

using namespace pbstore;

// Runs SQL on the test's database behind the store's back.
void tamper(const std::string &database, const char *sql) {
  // This opens a connection of its own, so the store's checks and bookkeeping do not see the
  // change. A failed ASSERT leaves this helper alone; the calling test goes on.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // SQLite allocates the message on an error and leaves it null on success. sqlite3_free does
  // nothing with null, so one release covers both outcomes.
  char *message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

struct book_walk_step {
  int32_t id;
  std::string name;
};

// Follows the next ids from book 0 until one is -1. Ids 0 to 255 give at most 256 books, so the
// cap of 300 is reached only by a chain that loops. A failing call ends the walk early with the
// books found so far, which is why callers check the size before they index into the result.
std::vector<book_walk_step> walk_books() {
  std::vector<book_walk_step> steps;
  for (int32_t id = 0; id != -1 && steps.size() < 300;) {
    char *name = nullptr;
    // The start value -2 differs from the end mark -1, so a call that succeeds without setting
    // next is not taken for the end of the walk.
    int32_t next = -2, modified = 0;
    if (pb_get_phonebook_name_modtime(id, &name, &next, &modified) != 0) break;
    // The name is copied into the step before its buffer is released, and a null name becomes an
    // empty one.
    steps.push_back({id, name ? name : ""});
    pb_free_buffer(name);
    id = next;
  }
  return steps;
}

// The start value of -1 makes a failed read fall below any time stamp the callers compare with,
// besides the failure recorded here.
int32_t book_modified(int32_t book) {
  char *name = nullptr;
  int32_t next = 0, modified = -1;
  EXPECT_EQ(pb_get_phonebook_name_modtime(book, &name, &next, &modified), 0);
  pb_free_buffer(name);
  return modified;
}

using store = store_test;

TEST_F(store, starts_with_books_0_and_255_in_an_owner_only_file) {
  const auto books = walk_books();
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].id, 0);
  EXPECT_EQ(books[0].name, "Phonebook");
  EXPECT_EQ(books[1].id, 255);
  EXPECT_EQ(entry_count(0), 0);
  struct stat info {};
  ASSERT_EQ(stat(database.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions: read
  // and write for the owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

TEST_F(store, default_database_lies_under_the_data_folder_and_is_created_with_it) {
  // PHONEBOOK_DB names a database directly, so it has to go before the path can come from the data
  // folder.
  unsetenv("PHONEBOOK_DB");
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  int32_t count = -1;
  // A read is the sole store call before the file is looked for, so it is enough to create the
  // database along with its folders. The start value of -1 is never compared; the return code
  // decides.
  EXPECT_EQ(pb_get_num_entries(0, &count), 0);
  const std::string expected = folder + "/data/phonebook/phonebook.db";
  EXPECT_TRUE(std::filesystem::exists(expected));
  EXPECT_EQ(run_pbstore({"path"}).output, expected + "\n");
  // A relative XDG_DATA_HOME is not used; HOME is.
  setenv("XDG_DATA_HOME", "relative", 1);
  // The value is copied into a string because the setenv below may overwrite or free the memory
  // that getenv points to.
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", folder.c_str(), 1);
  EXPECT_EQ(run_pbstore({"path"}).output, folder + "/.local/share/phonebook/phonebook.db\n");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
}

TEST_F(store, index_minus_1_reads_a_new_entry_with_both_containers) {
  // Index -1 stands for an entry that does not exist yet: a write adds one there, a read returns a
  // document to start from. The searches below leave out the closing bracket of the tags, so
  // attributes on the containers do not matter.
  const std::string document = read_document(0, -1);
  ASSERT_FALSE(document.empty());
  EXPECT_NE(document.find("<telephony"), std::string::npos);
  EXPECT_NE(document.find("<services"), std::string::npos);
  EXPECT_EQ(entry_count(0), 0) << "reading the new-entry document adds nothing";
}

TEST_F(store, adding_stamps_unique_id_mod_time_and_sub_element_ids) {
  // Taken before the write, so that the stamp must lie between this time and the one read
  // afterwards. Times are whole seconds and all of them may be equal, hence the comparisons that
  // allow equality.
  const auto before = static_cast<int32_t>(std::time(nullptr));
  const std::string document =
      "<contact><person><realName>Ann</realName></person>"
      "<telephony nid=\"4\"><number>1</number><number id=\"4\">2</number><number>3</number>"
      "</telephony><services><email>a@b</email></services><uniqueid>999</uniqueid></contact>";
  int32_t index = -1;
  // With -1 the call adds an entry and writes the position it got back into index. The document
  // has a uniqueid of 999, which the store must replace.
  ASSERT_EQ(pb_write_entry(0, &index, document.c_str()), 0);
  EXPECT_EQ(index, 0);
  const std::string stored = read_document(0, 0);
  EXPECT_EQ(element_text(stored, "uniqueid"), "1") << "the store's id, not the document's";
  const int32_t mod_time = std::atoi(element_text(stored, "mod_time").c_str());
  EXPECT_GE(mod_time, before);
  EXPECT_LE(mod_time, static_cast<int32_t>(std::time(nullptr)));
  EXPECT_GE(book_modified(0), before);
  // Ids from nid 4 on, skipping the 4 in use; the nid moves past them.
  EXPECT_NE(stored.find("<number id=\"5\">1</number><number id=\"4\">2</number>"
                        "<number id=\"6\">3</number>"),
            std::string::npos)
      << stored;
  // Traced from nid 4: the second number already holds 4, so the first takes 5 and the third takes
  // 6, which leaves 7 as the next id to give out.
  EXPECT_EQ(attribute(stored, "telephony", "nid"), "7");
  EXPECT_EQ(attribute(stored, "email", "id"), "1") << "a missing nid counts as 1";
  // The services container came without a nid, so counting starts at 1: the email takes 1 and the
  // stored nid becomes 2.
  EXPECT_EQ(attribute(stored, "services", "nid"), "2");
  EXPECT_EQ(add_entry(0, entry_document("Bob")), 1);
  EXPECT_EQ(uids_in(0), (std::vector<int64_t>{1, 2}));
}

TEST_F(store, writing_at_an_index_or_by_uid_keeps_the_entry_id) {
  add_entry(0, entry_document("Ann"));
  add_entry(0, entry_document("Bob"));
  // Index 1 is Bob, whose uid is 2. The replacement has a uniqueid of 77, and the entry must still
  // keep 2.
  int32_t index = 1;
  const std::string changed =
      "<contact><person><realName>Bea</realName></person><uniqueid>77</uniqueid></contact>";
  ASSERT_EQ(pb_write_entry(0, &index, changed.c_str()), 0);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"Ann", "Bea"}));
  EXPECT_EQ(uids_in(0), (std::vector<int64_t>{1, 2}));
  // By uid text, and with no text: the document's own uniqueid.
  ASSERT_EQ(pb_write_entry_by_unique_id(0, "1", entry_document("Ada").c_str()), 0);
  const std::string own = "<contact><person><realName>Bee</realName></person>"
                          "<uniqueid> 2 </uniqueid></contact>";
  // Blanks around the number inside the document are accepted here, unlike blanks in the uid
  // argument, which make it malformed.
  ASSERT_EQ(pb_write_entry_by_unique_id(0, nullptr, own.c_str()), 0);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"Ada", "Bee"}));
  EXPECT_EQ(uids_in(0), (std::vector<int64_t>{1, 2}));
  // The document names entry 2, but the uid argument goes first: the call looks for 3, fails, and
  // leaves entry 2 as it was.
  EXPECT_EQ(pb_write_entry_by_unique_id(0, "3", own.c_str()), not_found) << "never adds";
  EXPECT_EQ(pb_write_entry_by_unique_id(0, nullptr, entry_document("x").c_str()), bad_document)
      << "a document without uniqueid names no entry";
  EXPECT_EQ(entry_count(0), 2);
}

TEST_F(store, uid_text_in_signed_and_unsigned_form_and_malformed_text) {
  add_entry(0, entry_document("Ann"));
  // The uid as a negative 32-bit value: set it behind the store's back.
  tamper(database, "UPDATE entries SET uid = 4294967295,"
                   " document = replace(document, '<uniqueid>1<', '<uniqueid>-1<');"
                   "UPDATE chunks SET members = x'ffffffff'");
  // All three texts mean the same 32 bits: 4294967295 is 2^32 - 1, which read as a signed value is
  // -1. A leading zero changes nothing. The column holds the unsigned form and the document the
  // signed one, so a lookup has to treat them as equal.
  for (const char *uid : {"-1", "4294967295", "04294967295"}) {
    SCOPED_TRACE(uid);
    char *document = nullptr;
    EXPECT_EQ(pb_read_entry_by_unique_id(0, uid, &document), 0);
    pb_free_buffer(document);
  }
  struct case_t {
    const char *uid;
    int32_t expected;
  };
  // The numbers sit at the edges of the accepted range. 4294967296 is one above the largest
  // unsigned 32-bit value and -2147483649 one below the smallest signed one, so both are
  // malformed. -2147483648 still fits and merely names no entry. Read, delete and write must agree
  // on every text.
  for (const case_t c : {case_t{"", bad_argument}, {"-", bad_argument}, {"abc", bad_argument},
                         {"12x", bad_argument}, {" 1", bad_argument}, {"+1", bad_argument},
                         {"4294967296", bad_argument}, {"-2147483649", bad_argument},
                         {"123456789012", bad_argument}, {"2", not_found},
                         {"-2147483648", not_found}}) {
    SCOPED_TRACE(c.uid);
    char *document = nullptr;
    EXPECT_EQ(pb_read_entry_by_unique_id(0, c.uid, &document), c.expected);
    // A failed read leaves the caller's pointer as it was, so there is nothing to release.
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(pb_delete_entry_by_unique_id(0, c.uid), c.expected);
    EXPECT_EQ(pb_write_entry_by_unique_id(0, c.uid, entry_document("x").c_str()), c.expected);
  }
  // The signed text finds the entry whose uid column was set to 4294967295. The count of 0
  // afterwards also shows that none of the refused writes above added an entry.
  EXPECT_EQ(pb_delete_entry_by_unique_id(0, "-1"), 0);
  EXPECT_EQ(entry_count(0), 0);
}

TEST_F(store, unknown_books_and_indexes_out_of_range_fail) {
  add_entry(0, entry_document("Ann"));
  char *document = nullptr;
  int32_t count = 0, index = 5, next = 0, modified = 0;
  // Books 0 and 255 are the ones present, and the list takes the ids next to both of them as well
  // as one between and a negative one.
  for (int32_t book : {1, 7, 254, 256, -1}) {
    SCOPED_TRACE(book);
    EXPECT_EQ(pb_get_num_entries(book, &count), not_found);
    EXPECT_EQ(pb_read_entry(book, 0, &document), not_found);
    // Index -1 needs no entry, but the book is still looked up first, so an unknown book does not
    // yield a new-entry document.
    EXPECT_EQ(pb_read_entry(book, -1, &document), not_found);
    EXPECT_EQ(pb_read_entry_by_unique_id(book, "1", &document), not_found);
    // Set again in each round, so that every write asks to add an entry whatever the call before
    // left in index.
    index = -1;
    EXPECT_EQ(pb_write_entry(book, &index, entry_document("x").c_str()), not_found);
    EXPECT_EQ(pb_delete_entry(book, 0), not_found);
    EXPECT_EQ(pb_get_phonebook_name_modtime(book, &document, &next, &modified), not_found);
    EXPECT_EQ(pb_copy_book(book, 0), not_found);
    EXPECT_EQ(pb_copy_book(0, book), not_found);
    EXPECT_EQ(pb_set_phonebook_name(book, "x"), not_found);
  }
  // With one entry, 1 is the first index past the end. -1 is left out because it means a new
  // entry, and -2 shows that other negative values do not. The two extremes would expose index
  // arithmetic that overflows.
  for (int32_t at : {1, 2, -2, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(pb_read_entry(0, at, &document), not_found);
    index = at;
    EXPECT_EQ(pb_write_entry(0, &index, entry_document("x").c_str()), not_found);
    EXPECT_EQ(pb_delete_entry(0, at), not_found);
  }
  // The same pointer went through all the failed reads above, so one check covers them together.
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(pb_get_num_entries(0, nullptr), bad_argument);
  EXPECT_EQ(pb_read_entry(0, 0, nullptr), bad_argument);
  EXPECT_EQ(names_in(0), std::vector<std::string>{"Ann"});
}

TEST_F(store, deleting_closes_the_gap_and_ids_are_never_reused) {
  for (const char *name : {"A", "B", "C", "D"}) add_entry(0, entry_document(name));
  ASSERT_EQ(pb_delete_entry(0, 1), 0);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"A", "C", "D"}));
  // Uid 4 was the highest in use. E gets 5 below, so the next id cannot come from the highest uid
  // still present: that would give 4 again.
  ASSERT_EQ(pb_delete_entry_by_unique_id(0, "4"), 0);  // D, the last
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"A", "C"}));
  add_entry(0, entry_document("E"));
  EXPECT_EQ(uids_in(0), (std::vector<int64_t>{1, 3, 5}));
  // Not even in a book made anew under the same id.
  int32_t book = -1;
  ASSERT_EQ(pb_create_new_book("Temp", &book), 0);
  add_entry(book, entry_document("X"));
  ASSERT_EQ(pb_delete_phonebook(book), 0);
  int32_t again = -1;
  ASSERT_EQ(pb_create_new_book("Temp", &again), 0);
  // The freed id is the lowest one again, so the new book takes it. Without this the uid check
  // below would say nothing about reuse.
  ASSERT_EQ(again, book);
  add_entry(book, entry_document("Y"));
  // X had uid 1 in the deleted book, so Y gets 2: the count of ids given out for a book id
  // outlives the book.
  EXPECT_EQ(uids_in(book), std::vector<int64_t>{2});
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

TEST_F(store, unparseable_documents_are_refused_and_never_stored) {
  add_entry(0, entry_document("Ann"));
  // Each text breaks the rules of XML in its own way: no root, an unclosed or wrongly closed
  // element, an attribute without value, quotes or separating space, two roots, text after the
  // root. The byte ff never occurs in UTF-8, D800 is a surrogate, and 110000 is one past the last
  // code point.
  for (const char *bad : {"", "<contact>", "<contact><realName>x</contact>", "plain text",
                          "<a x></a>", "<a x=1></a>", "<a x='1'y='2'/>",
                          "<contact>\xff</contact>", "<a/><b/>", "<a></a>text", "<a></b>",
                          // References to no character would be stored as invalid UTF-8.
                          "<contact>&#xD800;</contact>", "<contact a=\"&#x110000;\"/>",
                          // Errors in the root's own attributes (the XML library used
                          // to leak the root element on them).
                          "<a x=\"&bogus;\"></a>", "<a x=\"1\" x=\"2\"/>"}) {
    SCOPED_TRACE(bad);
    // Every text goes through all three ways of writing: adding at -1, replacing at index 0 and
    // replacing by uid. The name list after the loop shows that the existing entry survived them.
    int32_t index = -1;
    EXPECT_EQ(pb_write_entry(0, &index, bad), bad_document);
    EXPECT_EQ(index, -1);
    index = 0;
    EXPECT_EQ(pb_write_entry(0, &index, bad), bad_document);
    EXPECT_EQ(pb_write_entry_by_unique_id(0, "1", bad), bad_document);
  }
  EXPECT_EQ(names_in(0), std::vector<std::string>{"Ann"});
  add_entry(0, entry_document("Bob"));
  EXPECT_EQ(uids_in(0), (std::vector<int64_t>{1, 2})) << "a refused document uses no id";
}

// A setter applied to a copy of a document allocated as the serialiser does.
struct setter_case {
  const char *what;
  // Takes the address of the pointer, because a setter may put another buffer in place of the one
  // it was given.
  int32_t (*apply)(char **);
  const char *element;
  const char *expected;
};

// The extra byte copies the terminating null as well. The caller owns the buffer and releases it
// with free, so it has to come from malloc and not from new.
char *malloc_copy(const std::string &text) {
  char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

TEST_F(store, setters_edit_the_document_and_refuse_malformed_ones) {
  const setter_case cases[] = {
      {"name", [](char **d) { return pb_set_entry_name(d, "Zoe & Co"); }, "realName", "Zoe & Co"},
      {"ring tone", [](char **d) { return pb_set_entry_setup_ringtone(d, 3); }, "ringTone", "3"},
      {"category", [](char **d) { return pb_set_entry_category(d, -2); }, "category", "-2"},
      {"image", [](char **d) { return pb_set_entry_ImageURL(d, "file:///a.png", 0); }, "imageURL",
       "file:///a.png"},
      {"video", [](char **d) { return pb_set_doorphone_videourl(d, "rtsp://door"); }, "videoURL",
       "rtsp://door"},
      {"opener", [](char **d) { return pb_set_doorphone_openerkey(d, "#9"); }, "doorOpenerKey",
       "#9"},
      {"feature", [](char **d) { return pb_set_feature(d, 1); }, "featureflags", "7"},
      {"clear feature", [](char **d) { return pb_clear_feature(d, 0); }, "featureflags", "4"},
  };
  // The flags start at 5, binary 101. Setting bit 1 gives 111, which is 7; clearing bit 0 gives
  // 100, which is 4. Several elements the setters write, such as ringTone and category, are
  // missing here, so those setters must create them.
  const std::string base = "<contact><person><realName>Ann</realName></person>"
                           "<featureflags>5</featureflags><telephony/></contact>";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char *document = malloc_copy(base);
    ASSERT_EQ(c.apply(&document), 0);
    EXPECT_EQ(element_text(document, c.element), c.expected) << document;
    std::free(document);  // the setters leave a buffer that free releases
    char *malformed = malloc_copy("<contact><realName>Ann</contact>");
    // Comparing the address as well as the text shows that a refused call neither moves nor alters
    // the buffer, which therefore remains the caller's to free.
    char *const before = malformed;
    EXPECT_EQ(c.apply(&malformed), bad_document);
    EXPECT_EQ(malformed, before);
    EXPECT_STREQ(malformed, "<contact><realName>Ann</contact>");
    std::free(malformed);
  }
  char *document = malloc_copy("<contact><person><imageURL>x</imageURL></person></contact>");
  // A null URL removes the element instead of leaving an empty one behind.
  ASSERT_EQ(pb_set_entry_ImageURL(&document, nullptr, 0), 0);
  EXPECT_EQ(std::string(document).find("imageURL"), std::string::npos) << "cleared";
  // Bits are counted from 0, so 32 is one past the last bit of a 32-bit value.
  EXPECT_EQ(pb_set_feature(&document, 32), bad_argument);
  std::free(document);
  EXPECT_EQ(pb_set_entry_name(nullptr, "x"), bad_argument);
}

TEST_F(store, books_take_the_lowest_free_id_up_to_the_limit) {
  int32_t book = -1;
  for (int32_t expected = 1; expected <= 3; ++expected) {
    ASSERT_EQ(pb_create_new_book("B", &book), 0);
    EXPECT_EQ(book, expected);
  }
  // Deleting book 2 leaves a hole between 1 and 3, which the next book must fill before the ids go
  // on at 4.
  ASSERT_EQ(pb_delete_phonebook(2), 0);
  ASSERT_EQ(pb_create_new_book("again", &book), 0);
  EXPECT_EQ(book, 2);
  for (int32_t expected = 4; expected <= 254; ++expected) {
    ASSERT_EQ(pb_create_new_book("more", &book), 0);
    ASSERT_EQ(book, expected);
  }
  // A value that no call would hand out, to show that a refused creation leaves the output alone.
  book = -5;
  EXPECT_EQ(pb_create_new_book("one too many", &book), full);
  EXPECT_EQ(book, -5);
  const auto books = walk_books();
  ASSERT_EQ(books.size(), 256u) << "0 to 254 and 255, ending with -1";
  // The walk goes up in id order and no id is free, so each book's position equals its id, up to
  // book 255 at position 255.
  for (size_t i = 0; i < books.size(); ++i) EXPECT_EQ(books[i].id, static_cast<int32_t>(i));
  EXPECT_EQ(books[2].name, "again");
}

TEST_F(store, books_are_renamed_copied_and_deleted) {
  int32_t book = -1;
  // The name holds both kinds of quote and a piece of SQL, which would end a string literal early
  // if the name were pasted into a statement.
  const std::string awkward = "it's \"odd\"'); DROP TABLE books; --";
  ASSERT_EQ(pb_create_new_book(awkward.c_str(), &book), 0);
  // The new book has id 1, so it stands second in the walk, between 0 and 255.
  EXPECT_EQ(walk_books()[1].name, awkward) << "names are stored, never run";
  ASSERT_EQ(pb_set_phonebook_name(book, "Work"), 0);
  EXPECT_EQ(walk_books()[1].name, "Work");
  add_entry(0, entry_document("A"));
  add_entry(0, entry_document("B"));
  add_entry(book, entry_document("W"));
  ASSERT_EQ(pb_copy_book(0, book), 0);
  EXPECT_EQ(names_in(book), (std::vector<std::string>{"A", "B", "W"})) << "copies land by name";
  // W was there first and keeps uid 1. The copies of A and B take 2 and 3, yet stand before it,
  // since the order follows names and not ids.
  EXPECT_EQ(uids_in(book), (std::vector<int64_t>{2, 3, 1})) << "the copies get ids of their own";
  // Three entries become six. A copy that also picked up the entries it was adding would not stop
  // there.
  ASSERT_EQ(pb_copy_book(book, book), 0);
  EXPECT_EQ(entry_count(book), 6) << "a book copied into itself doubles once";
  const auto uids = uids_in(book);
  // A set drops duplicates, so six members mean that each copy got a uid no other entry in the
  // book has.
  EXPECT_EQ(std::set<int64_t>(uids.begin(), uids.end()).size(), 6u);
  for (int32_t protected_book : {0, 255}) EXPECT_EQ(pb_delete_phonebook(protected_book), refused);
  EXPECT_EQ(pb_delete_phonebook(77), not_found);
  ASSERT_EQ(pb_delete_phonebook(book), 0);
  EXPECT_EQ(walk_books().size(), 2u);
  EXPECT_EQ(names_in(0), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

TEST_F(store, free_quickdial_is_the_lowest_code_no_book_uses) {
  int32_t index = 0;
  ASSERT_EQ(pb_get_free_quickdial_index(0, &index), 0);
  EXPECT_EQ(index, 1);
  int32_t other = -1;
  ASSERT_EQ(pb_create_new_book("Other", &other), 0);
  add_entry(0, "<c><telephony><number quickdial=\"1\">1</number>"
               "<number quickdial=\"3\">3</number></telephony></c>");
  add_entry(other, "<c><telephony><number quickdial=\"2\">2</number>"
                   "<number quickdial=\"x\">2</number></telephony></c>");
  ASSERT_EQ(pb_get_free_quickdial_index(0, &index), 0);
  // Book 0 uses 1 and 3 and the other book uses 2, so 4 is the lowest code free in both. The text
  // x is not a number and takes no code.
  EXPECT_EQ(index, 4);
  std::string all = "<c><telephony>";
  // Together with 1 to 3 from above, this uses up every code to 99, and the search then reports
  // full instead of going on to 100.
  for (int code = 4; code <= 99; ++code)
    all += "<number quickdial=\"" + std::to_string(code) + "\">" + std::to_string(code) + "</number>";
  add_entry(other, all + "</telephony></c>");
  index = -7;
  EXPECT_EQ(pb_get_free_quickdial_index(0, &index), full);
  EXPECT_EQ(index, -7);
  // Book 1 exists, as it is the one created above, so the refusal is about the argument and not
  // about a missing book.
  EXPECT_EQ(pb_get_free_quickdial_index(1, &index), bad_argument) << "the first argument is 0";
}

TEST_F(store, changes_under_the_lock_commit_together_and_a_failed_call_changes_nothing) {
  // Without a hold there is nothing to end, and the call says so instead of passing as a success.
  EXPECT_EQ(pb_unlock(), not_locked);
  ASSERT_EQ(pb_lock(), 0);
  EXPECT_EQ(pb_lock(), lock_busy) << "not re-entrant";
  add_entry(0, entry_document("A"));
  // Both calls fail inside the hold, after A was added. They must undo their own work alone: a
  // rollback of the whole transaction would lose A as well.
  int32_t index = -1;
  EXPECT_EQ(pb_write_entry(0, &index, "<broken"), bad_document);
  EXPECT_EQ(pb_delete_entry(0, 4), not_found);
  EXPECT_EQ(names_in(0), std::vector<std::string>{"A"}) << "the holder reads its own change";
  ASSERT_EQ(pb_unlock(), 0);
  EXPECT_EQ(names_in(0), std::vector<std::string>{"A"});
  EXPECT_EQ(run_pbstore({"check"}).status, 0);
}

TEST_F(store, saving_the_selection_writes_the_magic_and_init_restores_it) {
  EXPECT_NE(pb_save_lua_shared_mem(), 0) << "no segment";
  // The segment holds two 32-bit words, the magic and then the id of the selected book, which
  // makes 8 bytes.
  const int id = shmget(selection_key, 8, IPC_CREAT | 0600);
  ASSERT_NE(id, -1);
  auto *words = static_cast<int32_t *>(shmat(id, nullptr, 0));
  // shmat reports failure with the address -1, not with null.
  ASSERT_NE(words, reinterpret_cast<int32_t *>(-1));
  int32_t book = -1;
  ASSERT_EQ(pb_create_new_book("Saved", &book), 0);
  // The magic is cleared first, so that finding it after the save proves the save wrote it.
  words[0] = 0;
  words[1] = book;
  EXPECT_EQ(pb_save_lua_shared_mem(), 0);
  EXPECT_EQ(words[0], selection_magic);
  words[1] = 255;
  EXPECT_NE(pb_save_lua_shared_mem(), 0) << "255 is never saved";
  // Both words are wiped, so the book id found after init must come from the saved selection. It
  // also shows that the refused save of 255 did not replace the one before it.
  words[0] = 0;
  words[1] = 0;
  const auto init = run_pbstore({"init"});
  EXPECT_EQ(init.status, 0) << init.output;
  EXPECT_EQ(words[0], selection_magic);
  EXPECT_EQ(words[1], book);
  // A saved book that no longer exists is not restored.
  ASSERT_EQ(pb_delete_phonebook(book), 0);
  EXPECT_EQ(run_pbstore({"init"}).status, 0);
  EXPECT_EQ(words[1], 0);
  shmdt(words);
  // A System V segment outlives the process that made it, so it is removed here and cannot reach a
  // later test under the same key.
  shmctl(id, IPC_RMID, nullptr);
}

// Deleting the selected book selects book 0, in the area and in the saved
// selection, so that a new book that gets the id is not selected by
// accident.
TEST_F(store, deleting_the_selected_book_selects_book_0) {
  const int id = shmget(selection_key, 8, IPC_CREAT | 0600);
  ASSERT_NE(id, -1);
  auto *words = static_cast<int32_t *>(shmat(id, nullptr, 0));
  ASSERT_NE(words, reinterpret_cast<int32_t *>(-1));
  int32_t selected = -1, other = -1;
  ASSERT_EQ(pb_create_new_book("Selected", &selected), 0);
  ASSERT_EQ(pb_create_new_book("Other", &other), 0);
  words[0] = selection_magic;
  words[1] = selected;
  // The selection is now in the area and in the saved copy, and the deletion below has to change
  // both.
  ASSERT_EQ(pb_save_lua_shared_mem(), 0);
  // Another book goes: the selection stays.
  ASSERT_EQ(pb_delete_phonebook(other), 0);
  EXPECT_EQ(words[1], selected);
  // A deletion that is never committed (its process dies holding the lock)
  // leaves the book and its selection.
  EXPECT_EQ(in_child([&] {
              // The child reports through the string: a text names the step that failed, and the
              // parent expects an empty one.
              if (pb_lock() != 0 || pb_delete_phonebook(selected) != 0) return std::string("delete");
              _exit(0);  // no pb_unlock: the transaction is lost with the process
            }),
            "");
  EXPECT_EQ(words[1], selected);
  char *name = nullptr;
  int32_t next = 0, modified = 0;
  // The read must still find the book, which shows that the deletion was rolled back when its
  // process ended.
  ASSERT_EQ(pb_get_phonebook_name_modtime(selected, &name, &next, &modified), 0);
  pb_free_buffer(name);
  // The area changes when the deletion commits, at the end of the hold.
  ASSERT_EQ(pb_lock(), 0);
  ASSERT_EQ(pb_delete_phonebook(selected), 0);
  // Were the area changed at once, a hold that is never committed would leave the book in place
  // but no longer selected.
  EXPECT_EQ(words[1], selected);
  ASSERT_EQ(pb_unlock(), 0);
  EXPECT_EQ(words[1], 0);
  int32_t reused = -1;
  ASSERT_EQ(pb_create_new_book("New", &reused), 0);
  EXPECT_EQ(reused, selected) << "the lowest free id";
  EXPECT_EQ(words[1], 0);
  // The saved selection went to book 0 too: init restores 0, not the new book.
  words[1] = 77;
  // The 77 put into the area is neither 0 nor the reused id, so the 0 found afterwards can only
  // have been written by init.
  EXPECT_EQ(run_pbstore({"init"}).status, 0);
  EXPECT_EQ(words[1], 0);
  shmdt(words);
  shmctl(id, IPC_RMID, nullptr);
}

TEST_F(store, init_makes_an_owner_only_segment_with_the_magic) {
  const auto init = run_pbstore({"init"});
  ASSERT_EQ(init.status, 0) << init.output;
  // With size 0 and no IPC_CREAT, shmget finds an existing segment of any size and never makes
  // one, so success means that init created it.
  const int id = shmget(selection_key, 0, 0);
  ASSERT_NE(id, -1);
  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(info.shm_segsz, 8u);
  auto *words = static_cast<int32_t *>(shmat(id, nullptr, 0));
  EXPECT_EQ(words[0], selection_magic);
  EXPECT_EQ(words[1], 0);
  // Byte by byte: "pbd " on a big-endian machine.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(words), 4), selection_segment::magic_bytes);
  shmdt(words);
  // The segment must be gone before the next shmget: with IPC_CREAT that call would return the
  // existing 8-byte segment instead of making one of 4 bytes.
  shmctl(id, IPC_RMID, nullptr);
  // A segment of the wrong size is removed and made anew.
  const int small = shmget(selection_key, 4, IPC_CREAT | 0600);
  ASSERT_NE(small, -1);
  const auto replaced = run_pbstore({"init"});
  EXPECT_EQ(replaced.status, 0) << replaced.output;
  EXPECT_NE(replaced.output.find("removed a selection segment owned by this user, 4 bytes"),
            std::string::npos)
      << replaced.output;
  // Looked up again by key, because the replacement has another id than the segment that was
  // removed.
  const int fresh = shmget(selection_key, 0, 0);
  ASSERT_NE(fresh, -1);
  ASSERT_EQ(shmctl(fresh, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_segsz, 8u);
  shmctl(fresh, IPC_RMID, nullptr);
}

// The count takes in the two dot entries and the descriptor opendir itself uses. These add the
// same amount each time, so the result is good for comparing two counts, not as a number of open
// files. It is -1 if the folder cannot be read.
int open_descriptors() {
  int count = 0;
  DIR *folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  while (readdir(folder)) ++count;
  closedir(folder);
  return count;
}

// A host that opens and closes interpreters unloads the store library with
// the module each time; the library's connection must go with it.
TEST_F(store, unloading_the_library_closes_its_database) {
  // A copy of its own, so that the dynamic linker loads it anew each time.
  const std::string copy = folder + "/libphonebook-copy.so";
  std::filesystem::copy_file(PBSTORE_LIBRARY, copy);
  add_entry(0, entry_document("Ann"));
  int before = -1;
  for (int round = 0; round < 4; ++round) {
    // Round 0 is left out of the comparison. If each of the three later rounds left one descriptor
    // open, the final count would be three above this one.
    if (round == 1) before = open_descriptors();  // after what the first load sets up
    // The copy has a path of its own, so it is loaded beside the library the test already uses.
    // RTLD_LOCAL keeps its symbols out of later lookups, and dlsym on this handle finds the copy's
    // function.
    void *library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto count_entries =
        reinterpret_cast<int32_t (*)(int32_t, int32_t *)>(dlsym(library, "pb_get_num_entries"));
    ASSERT_NE(count_entries, nullptr);
    int32_t count = -1;
    EXPECT_EQ(count_entries(0, &count), 0);
    EXPECT_EQ(count, 1);
    dlclose(library);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(store, check_reports_broken_invariants) {
  struct case_t {
    const char *sql;
    // A part of the expected report, searched for within the output, so that other findings caused
    // by the same damage do not matter.
    const char *reported;
  };
  int round = 0;
  // A has uid 1 and B uid 2. A chunk's members are four bytes for each uid, so the substr cases
  // turn the list 1, 2 into 2, 1 and into 1, 1: a wrong order and a repeated entry.
  for (const case_t c :
       {case_t{"UPDATE entries SET name_key = 'c' WHERE uid = 1", "another name than the document"},
        {"UPDATE entries SET document = replace(document, '>A<', '>Z<') WHERE uid = 1",
         "entry 1: out of name order"},
        {"UPDATE entries SET document = '<contact' WHERE uid = 1", "does not parse"},
        {"UPDATE entries SET document = replace(document, '<uniqueid>1<', '<uniqueid>9<')",
         "uniqueid differs"},
        {"UPDATE entries SET uid = 9 WHERE uid = 1", "uniqueid differs"},
        {"UPDATE chunks SET size = 3", "records 3 entries but holds 2"},
        {"UPDATE chunks SET first_key = 'b'", "first entry does not begin its first chunk"},
        {"DELETE FROM chunks", "not counted"},
        {"UPDATE chunks SET members = substr(members, 5) || substr(members, 1, 4)",
         "do not list its entries once each in their order"},
        {"UPDATE chunks SET members = substr(members, 1, 4) || substr(members, 1, 4)",
         "do not list its entries once each in their order"},
        {"UPDATE chunks SET size = 1, members = x'00000001';"
         "INSERT INTO chunks VALUES (0, 4294967296, 1, 0, 'zz', 0, x'00000002')",
         "chunk 4294967296 begins at an entry that does not begin its run"},
        {"DELETE FROM books WHERE id = 255", "book 255 is missing"},
        {"UPDATE uid_counters SET next = 1", "counter"}}) {
    SCOPED_TRACE(c.sql);
    // A database of its own for each case.
    database = folder + "/case" + std::to_string(++round) + ".db";
    setenv("PHONEBOOK_DB", database.c_str(), 1);
    add_entry(0, entry_document("A"));
    add_entry(0, entry_document("B"));
    // The check passes before the damage is done, so the failure below is due to the SQL of this
    // case.
    ASSERT_EQ(run_pbstore({"check"}).status, 0);
    tamper(database, c.sql);
    const auto checked = run_pbstore({"check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find(c.reported), std::string::npos) << checked.output;
  }
  database = folder + "/missing.db";
  setenv("PHONEBOOK_DB", database.c_str(), 1);
  const auto missing = run_pbstore({"check"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no phonebook database"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(database)) << "check creates nothing";
  // An unknown command gives 2, which keeps it apart from the 1 for damage or a missing database.
  EXPECT_EQ(run_pbstore({"frobnicate"}).status, 2);
}

// A damaged chunk list (one that names an entry that does not exist, or
// records more entries than it lists) fails the calls that meet it with 8,
// read in a walk, outside one or under a hold, and changes nothing: never
// "no such entry" for an index below the count, never a success.
TEST_F(store, a_damaged_chunk_list_gives_a_database_failure_and_changes_nothing) {
  int round = 0;
  // Hex 63 is 99, a uid no entry has, so the first list reads 1, 99, 3 and breaks at index 1. The
  // second records four entries but lists three, so index 3 is below the count and yet has nothing
  // behind it.
  for (const auto &[sql, damaged] :
       {std::pair{"UPDATE chunks SET members = x'00000001' || x'00000063' || x'00000003'", 1},
        {"UPDATE chunks SET size = 4", 3}}) {
    SCOPED_TRACE(sql);
    database = folder + "/damaged" + std::to_string(++round) + ".db";
    setenv("PHONEBOOK_DB", database.c_str(), 1);
    for (const char *name : {"A", "B", "C"}) add_entry(0, entry_document(name));
    tamper(database, sql);
    // Taken after the damage, so that it can be compared with the report at the end.
    const std::string before = run_pbstore({"check"}).output;
    const auto read_at = [](int32_t index) {
      char *document = nullptr;
      const int32_t rc = pb_read_entry(0, index, &document);
      pb_free_buffer(document);
      return rc;
    };
    int32_t count = 0;
    ASSERT_EQ(pb_get_num_entries(0, &count), 0);
    int32_t walked = 0;  // the walk from 0 up, to the damaged index
    // The variable keeps the code of the last read alone, the one at the damaged index. The reads
    // before it are there to make the sequence a walk.
    for (int32_t i = 0; i <= damaged; ++i) walked = read_at(i);
    EXPECT_EQ(walked, 8) << "in a walk";
    // This asks for the same index again instead of the next one, so it does not continue the
    // walk.
    EXPECT_EQ(read_at(damaged), 8) << "outside a walk";
    ASSERT_EQ(pb_lock(), 0);
    EXPECT_EQ(read_at(damaged), 8) << "under a hold";
    EXPECT_EQ(pb_unlock(), 0);
    int32_t index = damaged;
    EXPECT_EQ(pb_write_entry(0, &index, entry_document("written").c_str()), 8);
    EXPECT_EQ(pb_delete_entry(0, damaged), 8);
    ASSERT_EQ(pb_get_num_entries(0, &count), 0);
    // The count is the recorded size and not the length of the list: still 3 in the first case,
    // and 4 in the second although three entries exist.
    EXPECT_EQ(count, damaged == 1 ? 3 : 4);
    const auto after = run_pbstore({"check"});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.output, before) << "the same damage, nothing more";
  }
}

}  // namespace
