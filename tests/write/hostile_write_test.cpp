// write_entry with texts the XML library cannot read safely, the numbers
// of book 255 written back as read, and the cost of the merge for entries
// with many numbers.
#include <string>
#include <vector>

#include "tests/fake_store/fake_store.h"
#include "tests/write/write_fixture.h"

namespace {

using lines = std::vector<std::string>;

const char entry_document[] =
    R"(<contact><person><realName>Old</realName></person><uniqueid>7</uniqueid>)"
    R"(<telephony nid="2"><number id="1">1</number></telephony>)"
    R"(<services nid="2"><email id="1">a@b</email></services></contact>)";

// Texts the XML library cannot hold: bytes that would switch it to UTF-16
// part way (it then reads past the end of the text), U+FEFF, which it drops
// wherever it stands, and what it saves but refuses to load again.  The write is refused with 11 before any text
// holding them reaches the library or the store.
TEST_F(write_test, texts_the_library_cannot_hold_are_refused) {
  const struct {
    const char *what;
    const char *table;  // BAD stands for the text
  } cases[] = {
      {"image", R"({idx=0, name="x", image="aBAD"})"},
      {"name", R"({idx=0, name="BAD"})"},
      {"video url", R"({idx=0, doorphone={{video_url="vBAD"}}})"},
      {"opener key", R"({idx=0, doorphone={{door_opener_key="BAD"}}})"},
      {"number", R"({idx=0, numbers={{id=1, number="BAD"}}})"},
      {"email", R"({idx=0, emails={{id=1, email="BADx"}}})"},
      {"number type", R"({idx=0, numbers={{id=1, type="BAD"}}})"},
  };
  const struct {
    const char *what;
    const char *lua;    // the text in Lua
    const char *bytes;  // its bytes, none of which the store may see
  } texts[] = {
      {"FE FF", R"(\255\254)", "\xff\xfe"},
      {"U+FEFF", R"(a\239\187\191b)", "\xef\xbb\xbf"},
      {"a control character", R"(a\1b)", "\x01"},
      {"an overlong form", R"(a\192\175b)", "\xc0"},
  };
  for (const auto &text : texts) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + " with " + text.what);
      std::string table = c.table;
      table.replace(table.find("BAD"), 3, text.lua);
      EXPECT_EQ(write(entry_document, table.c_str()), "11");
      EXPECT_EQ(written(), "(nothing written)");
      EXPECT_EQ(fake_store::log().back(), "pb_unlock()");
      for (const std::string &line : fake_store::log())
        EXPECT_EQ(line.find_first_of(text.bytes), std::string::npos)
            << "the store was handed the text: " << line;
    }
  }
}

// A setter that reports success and leaves no document: nothing is written.
TEST_F(write_test, a_setter_that_leaves_no_document_writes_nothing) {
  for (const char *setter : {"pb_set_entry_name", "pb_set_entry_ImageURL",
                             "pb_set_doorphone_videourl", "pb_set_feature",
                             "pb_clear_feature"}) {
    SCOPED_TRACE(setter);
    fake_store::reset();
    fake_store::add_entry(0, entry_document);
    fake_store::withhold_buffer(setter, 1);
    const bool intercom = std::string(setter) != "pb_clear_feature";
    EXPECT_EQ(run(std::string("return pb.write_entry({idx=0, name='N'") +
                  (intercom ? ", doorphone={{video_url='v'}}" : "") + "})"),
              "11");
    EXPECT_EQ(written(), "(nothing written)");
    EXPECT_FALSE(fake_store::lock_held());
  }
  expected_buffers_out = 1;
}

std::string internal_entry(const std::string &number) {
  return "<contact><uniqueid>3</uniqueid><telephony nid=\"2\"><number type=\"intern\" id=\"1\">" +
         number + "</number></telephony><category>0</category></contact>";
}

// Book 255 reads each number as "**" and at most 61 of its bytes; a table
// written back as read keeps the stored number whole, also when the cut
// fell inside a multi-byte character.  An edited number is stored.
class internal_numbers : public write_test {
 protected:
  // The table read_entry gives for the document as entry 0 of book, as a
  // Lua constructor (show() writes one).
  std::string as_read(const std::string &document, int32_t book) {
    fake_store::reset();
    fake_store::add_book(book, "Book");
    fake_store::add_entry(book, document);
    return run("return pb.read_entry(0, " + std::to_string(book) + ")");
  }
};

TEST_F(internal_numbers, written_back_as_read_they_stay_whole) {
  const std::string long_number = "sip:" + std::string(88, '7') + "@x.in";  // 97 bytes
  const std::string cut_in_a_character = std::string(60, '1') + "\xc3\xbc" + "99";
  for (const std::string &number : {long_number, cut_in_a_character, std::string("610")}) {
    SCOPED_TRACE(number);
    const std::string table = as_read(internal_entry(number), 255);
    EXPECT_EQ(write(internal_entry(number), table, 255), "0");
    EXPECT_EQ(written(), internal_entry(number));
  }
  const std::string edited = "(function() local e = " + as_read(internal_entry(long_number), 255) +
                             "; e.numbers[1].number = '**620'; return e end)()";
  EXPECT_EQ(write(internal_entry(long_number), edited, 255), "0");
  EXPECT_EQ(written(), internal_entry("620"));
  // Outside book 255 the number reads whole and is written as it reads.
  const std::string table = as_read(internal_entry(long_number), 4);
  EXPECT_EQ(write(internal_entry(long_number), table, 4), "0");
  EXPECT_EQ(written(), internal_entry(long_number));
}

// The merge reads each record's "id" a bounded number of times, however
// many elements the entry has: the elements are found by an index built
// once, and the removal pass asks a set of the list's ids, not the list.
TEST_F(write_test, the_merge_reads_each_record_id_a_bounded_number_of_times) {
  for (int n : {100, 400}) {
    SCOPED_TRACE(n);
    std::string numbers;
    for (int id = 1; id <= n; ++id)
      numbers += "<number id=\"" + std::to_string(id) + "\">" + std::to_string(id) + "</number>";
    const std::string document = "<contact><uniqueid>1</uniqueid><telephony nid=\"" +
                                 std::to_string(n + 1) + "\">" + numbers + "</telephony></contact>";
    ASSERT_EQ(run("id_reads = 0\n"
                  "function counted(id) return setmetatable({}, {__index = function(_, key)\n"
                  "  if key == 'id' then id_reads = id_reads + 1; return id end end}) end"),
              "");
    const std::string table = "(function() local list = {}; for id = 1, " + std::to_string(n) +
                              " do list[id] = counted(id) end; return {uid=1, numbers=list} end)()";
    EXPECT_EQ(write(document, table), "0");
    const int reads = std::stoi(run("return id_reads"));
    EXPECT_LE(reads, 2 * n) << "record ids read " << reads << " times for " << n << " records";
  }
}

}  // namespace
