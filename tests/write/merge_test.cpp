// The merge of "emails" and "numbers" into the stored document, and a whole
// entry written back as reading delivers it.
#include "tests/fake_store/fake_store.h"
#include "tests/write/write_fixture.h"

namespace {

// Puts the same root around input and expectation, so the cases spell out only its inside while
// the comparison still covers the whole document.
std::string entry(const std::string &inside) { return "<contact>" + inside + "</contact>"; }

// Each case merges one table into one stored document and compares the outcome as text. A record
// with a numeric id updates the element whose id text matches; other records append an element
// without id. An element that no record names is removed when its id is at least 0 and below nid.
// In the first case nid is 5 and only id 1 is listed: 4 goes because it is below 5, while 5 and 7
// stay.
TEST_F(write_test, merges_lists_by_sub_element_id) {
  // Members are filled by position, so a new one has to be added in the same place in every case.
  // The sub-element fields do not share one rule for absence: a number record without type keeps
  // the old type, but an email record without type loses its classifier, and absent code, prio and
  // vanity remove their attributes.
  const struct {
    const char *what;
    // The counter in the container is an input only. No case changes nid, not even those that
    // append elements, and a container without the attribute is written without it. A missing nid
    // acts as 1, so id 0 goes and id 1 stays; the unreadable "abc" gives no limit, so both stay.
    const char *document;  // inside <contact>
    // Lua source for the table, so the Lua type of each value is part of the case. With id="1" the
    // record matches nothing: b@x is appended and the stored a@x, whose id 1 is below nid 9, is
    // removed. The code 1234567936 is 9645062 times 128, which a single precision number holds
    // exactly, so the expected digits do not depend on the width of Lua's numbers. The prio 99.9
    // loses its fraction and is written as 99.
    const char *table;
    // Matters for the text of numbers. In book 255 "**610" is stored as 610, while "*5" keeps its
    // one asterisk because the prefix is two of them; book 1 stores "**610" unchanged.
    int32_t book;
    // Compared literally, so the order of elements and attributes counts as well: appended
    // elements follow the ones that stay, and they carry no id. The case with id 8 shows this: the
    // new n@x is written without the 8 its record asked for.
    const char *expected;  // inside <contact>
  } cases[] = {
      {"an address the list leaves out goes when its id is below nid",
       R"(<services nid="5"><email id="1">a@x</email><email id="4">b@x</email><email id="5">c@x</email><email id="7">d@x</email></services>)",
       R"({idx=0, emails={{id=1, email="a@x"}}})", 0,
       R"(<services nid="5"><email id="1">a@x</email><email id="5">c@x</email><email id="7">d@x</email></services>)"},
      {"without emails every address with an id below nid goes",
       R"(<services nid="5"><email id="1">a@x</email><email>noid@x</email><email id="6">f@x</email></services>)",
       R"({idx=0})", 0,
       R"(<services nid="5"><email>noid@x</email><email id="6">f@x</email></services>)"},
      {"emails of another type count as absent",
       R"(<services nid="5"><email id="1">a@x</email><email>noid@x</email></services>)",
       R"({idx=0, emails="a@x"})", 0, R"(<services nid="5"><email>noid@x</email></services>)"},
      {"a record without id adds an element without id, which stays",
       R"(<services nid="2"><email id="1">a@x</email></services>)",
       R"({idx=0, emails={{id=1, email="a@x"}, {email="new@x", type="work"}}})", 0,
       R"(<services nid="2"><email id="1">a@x</email><email classifier="work">new@x</email></services>)"},
      {"an id no element has adds a new element",
       R"(<services nid="9"><email id="1">a@x</email></services>)",
       R"({idx=0, emails={{id=8, email="n@x"}}})", 0,
       R"(<services nid="9"><email>n@x</email></services>)"},
      {"an id given as a string counts as none",
       R"(<services nid="9"><email id="1">a@x</email></services>)",
       R"({idx=0, emails={{id="1", email="b@x"}}})", 0,
       R"(<services nid="9"><email>b@x</email></services>)"},
      {"email type: only a non-empty string keeps a classifier",
       R"(<services nid="5"><email id="1" classifier="home">a</email><email id="2" classifier="home">b</email><email id="3" classifier="home">c</email><email id="4" classifier="home">d</email></services>)",
       R"({idx=0, emails={{id=1}, {id=2, type=""}, {id=3, type=7}, {id=4, type="work"}}})", 0,
       R"(<services nid="5"><email id="1">a</email><email id="2">b</email><email id="3">c</email><email id="4" classifier="work">d</email></services>)"},
      {"number type: absent or no string keeps it, empty removes it",
       R"(<telephony nid="5"><number id="1" type="home">1</number><number id="2" type="home">2</number><number id="3" type="home">3</number><number id="4" type="home">4</number></telephony>)",
       R"({idx=0, numbers={{id=1}, {id=2, type=""}, {id=3, type=7}, {id=4, type="work"}}})", 0,
       R"(<telephony nid="5"><number id="1" type="home">1</number><number id="2">2</number><number id="3" type="home">3</number><number id="4" type="work">4</number></telephony>)"},
      {"code and prio are written whole and signed, and go when absent",
       R"(<telephony nid="9"><number id="1" quickdial="3" prio="2">1</number><number id="2" quickdial="3" prio="2">2</number><number id="3">3</number><number id="4">4</number></telephony>)",
       R"({idx=0, numbers={{id=1, code=7, prio=1}, {id=2, code="7"}, {id=3, code=-1, prio=-1}, {id=4, code=1234567936, prio=99.9}}})",
       0,
       R"(<telephony nid="9"><number id="1" quickdial="7" prio="1">1</number><number id="2">2</number><number id="3" quickdial="-1" prio="-1">3</number><number id="4" quickdial="1234567936" prio="99">4</number></telephony>)"},
      {"vanity: a non-empty string sets it, anything else removes it",
       R"(<telephony nid="9"><number id="1" vanity="OLD">1</number><number id="2" vanity="OLD">2</number><number id="3">3</number></telephony>)",
       R"({idx=0, numbers={{id=1}, {id=2, vanity=""}, {id=3, vanity="ABC"}}})", 0,
       R"(<telephony nid="9"><number id="1">1</number><number id="2">2</number><number id="3" vanity="ABC">3</number></telephony>)"},
      {"number text is replaced, or added to an empty element",
       R"(<telephony nid="9"><number id="1">old</number><number id="2" /></telephony>)",
       R"({idx=0, numbers={{id=1, number="555"}, {id=2, number="777"}, {number=42}}})", 0,
       R"(<telephony nid="9"><number id="1">555</number><number id="2">777</number><number /></telephony>)"},
      {"book 255 stores its numbers without the ** prefix",
       R"(<telephony nid="9"><number id="1">1</number><number id="2">2</number></telephony>)",
       R"({idx=0, numbers={{id=1, number="**610"}, {id=2, number="*5"}}})", 255,
       R"(<telephony nid="9"><number id="1">610</number><number id="2">*5</number></telephony>)"},
      {"other books keep the asterisks",
       R"(<telephony nid="9"><number id="1">1</number></telephony>)",
       R"({idx=0, numbers={{id=1, number="**610"}}})", 1,
       R"(<telephony nid="9"><number id="1">**610</number></telephony>)"},
      {"records of a list without its container are left out",
       R"(<person><realName>A</realName></person>)",
       R"({idx=0, numbers={{number="1"}}, emails={{email="a@x"}}})", 0,
       R"(<person><realName>A</realName></person>)"},
      {"items that are no tables are skipped; every key counts",
       R"(<services nid="1" />)",
       R"({idx=0, emails={5, "x@y", {email="a@x"}, home={email="h@x"}}})", 0,
       R"(<services nid="1"><email>a@x</email><email>h@x</email></services>)"},
      {"a container without nid counts as nid 1",
       R"(<services><email id="0">z</email><email id="1">o</email></services>)",
       R"({idx=0, emails={}})", 0, R"(<services><email id="1">o</email></services>)"},
      {"an invalid nid removes nothing",
       R"(<services nid="abc"><email id="0">z</email><email id="1">o</email></services>)",
       R"({idx=0, emails={}})", 0,
       R"(<services nid="abc"><email id="0">z</email><email id="1">o</email></services>)"},
      {"negative ids and 2147483647 stay",
       R"(<services nid="5"><email id="-1">n</email><email id="2147483647">m</email></services>)",
       R"({idx=0, emails={}})", 0,
       R"(<services nid="5"><email id="-1">n</email><email id="2147483647">m</email></services>)"},
      {"ids are found by their exact text but kept by their value",
       R"(<services nid="5"><email id="03">a</email></services>)",
       R"({idx=0, emails={{id=3, email="b"}}})", 0,
       R"(<services nid="5"><email id="03">a</email><email>b</email></services>)"},
      {"both lists in one entry",
       R"(<telephony nid="3"><number id="1">1</number><number id="2">2</number></telephony><services nid="3"><email id="1">a</email><email id="2">b</email></services>)",
       R"({idx=0, numbers={{id=2, number="22"}}, emails={{id=1, email="aa"}}})", 0,
       R"(<telephony nid="3"><number id="2">22</number></telephony><services nid="3"><email id="1">aa</email></services>)"},
  };
  for (const auto &c : cases) {
    // Both expectations below fail on the same lines for each case, so only this trace tells which
    // case it was.
    SCOPED_TRACE(c.what);
    // The result is 0 even when records were left out, as with a list whose container does not
    // exist; the script gets no sign of that.
    EXPECT_EQ(write(entry(c.document), c.table, c.book), "0");
    EXPECT_EQ(written(), entry(c.expected));
  }
}

// An entry with every field, and its table as read_entry delivers it.
const char full_entry[] =
    R"(<contact><person><realName>Anna Berg</realName><imageURL>file:///img/anna.jpg</imageURL></person>)"
    R"(<ringTone>3</ringTone><category>1</category><uniqueid>42</uniqueid><featureflags>2</featureflags>)"
    R"(<telephony nid="3"><number type="home" quickdial="5" vanity="ANNA" prio="1" id="1">123</number>)"
    R"(<number type="work" id="2">456</number></telephony>)"
    R"(<services nid="2"><email classifier="private" id="1">anna@example.org</email></services>)"
    R"(<doorphone><videoURL>http://door/video</videoURL><doorOpenerKey>#9</doorOpenerKey></doorphone>)"
    R"(</contact>)";
// Both numbers have ids below nid 3 and the email has id 1 below nid 2, so they survive the write
// only because these lists name them. Dropping a record here would drop its element. The ring tone
// stands under ringetoneidx, a key the write ignores; ringtoneidx is the one that leads to a
// setter.
const char full_entry_as_read[] = R"({
  idx=0, name="Anna Berg",
  numbers={{number="123", type="home", code=5, vanity="ANNA", prio=1, id=1},
           {number="456", type="work", id=2}},
  category=1, image="file:///img/anna.jpg", ringetoneidx=3,
  emails={{email="anna@example.org", type="private", id=1}},
  doorphone={{video_url="http://door/video", door_opener_key="#9"}},
  uid=42})";

// The table holds uid=42 as well as idx=0, and the uid decides, which is why the log shows the
// calls by unique id.
TEST_F(write_test, an_entry_written_back_as_read_stays_as_it_was) {
  EXPECT_EQ(write(full_entry, full_entry_as_read), "0");
  // The fake's setters leave the text alone unless a test gives them an edit, so equality here
  // speaks for the merge: no attribute, element or position may move.
  EXPECT_EQ(written(), full_entry);
  // One entry in the book, equal to the written text, means that the entry was replaced and no
  // second one added.
  EXPECT_EQ(fake_store::entries(0), std::vector<std::string>{fake_store::written().front()});
  // The whole log is compared, so an extra call or another order fails. The image is cleared with
  // null before it is set, feature 1 follows the intercom setters, and everything happens between
  // one lock and one unlock.
  EXPECT_EQ(fake_store::log(), (std::vector<std::string>{
                                   "pb_lock()",
                                   R"(pb_read_entry_by_unique_id(0,"42"))",
                                   R"(pb_set_entry_name("Anna Berg"))",
                                   "pb_set_entry_category(1)",
                                   "pb_set_entry_ImageURL(null,0)",
                                   R"(pb_set_entry_ImageURL("file:///img/anna.jpg",0))",
                                   R"(pb_set_doorphone_videourl("http://door/video"))",
                                   R"(pb_set_doorphone_openerkey("#9"))",
                                   "pb_set_feature(1)",
                                   "pb_write_entry_by_unique_id(0,null)",
                                   "pb_unlock()",
                               }))
      << "the ring tone is read as ringetoneidx and not written back";
}

// Feeds the first output back in as the stored document. Changes that add up from write to write,
// such as growing white space, would show in the second round.
TEST_F(write_test, an_entry_written_back_twice_does_not_change) {
  EXPECT_EQ(write(full_entry, full_entry_as_read), "0");
  // A copy is needed, because the next write() starts over with a fresh store that holds only the
  // document passed to it.
  const std::string once = fake_store::written().front();
  EXPECT_EQ(write(once, full_entry_as_read), "0");
  EXPECT_EQ(fake_store::written().front(), once);
}

}  // namespace
