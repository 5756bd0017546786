// Entry documents as read_entry turns them into entry tables: one fixture
// document per rule, read through the module from the fake store.
#include <string>
#include <vector>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

namespace {

constexpr int32_t ordinary_book = 2;
constexpr int32_t internal_book = 255;

std::string contact(const std::string &body) { return "<contact>" + body + "</contact>"; }
std::string telephony(const std::string &numbers) {
  return contact("<telephony nid=\"4\">" + numbers + "</telephony>");
}

const std::string seventy_digits =
    "0123456789012345678901234567890123456789012345678901234567890123456789";

struct conversion_case {
  const char *rule;
  int32_t book;
  std::string document;
  const char *shown;     // Lua expression over the entry table t
  std::string expected;  // show() of that expression
};

const conversion_case conversion_cases[] = {
    // Number records.
    {"every number attribute", ordinary_book,
     telephony(R"(<number type="home" quickdial="5" vanity="ABC" prio="1" id="3">123</number>)"),
     "t.numbers", R"({{code=5,id=3,number="123",prio=1,type="home",vanity="ABC"}})"},
    {"book 255 prefixes the number", internal_book,
     telephony(R"(<number type="home" quickdial="5" vanity="ABC" prio="1" id="3">123</number>)"),
     "t.numbers", R"({{code=5,id=3,number="**123",prio=1,type="home",vanity="ABC"}})"},
    {"70 digits in book 255: ** and the first 61", internal_book,
     telephony("<number>" + seventy_digits + "</number>"), "t.numbers[1].number",
     "\"**" + seventy_digits.substr(0, 61) + "\""},
    {"70 digits elsewhere: all of them", ordinary_book,
     telephony("<number>" + seventy_digits + "</number>"), "t.numbers[1].number",
     "\"" + seventy_digits + "\""},
    {"quickdial 99", ordinary_book, telephony(R"(<number quickdial="99">1</number>)"),
     "t.numbers[1].code", "99"},
    {"quickdial 100", ordinary_book, telephony(R"(<number quickdial="100">1</number>)"),
     "t.numbers[1].code", "nil"},
    {"quickdial -1", ordinary_book, telephony(R"(<number quickdial="-1">1</number>)"),
     "t.numbers[1].code", "nil"},
    {"quickdial without digits", ordinary_book, telephony(R"(<number quickdial="x7">1</number>)"),
     "t.numbers[1].code", "0"},
    {"quickdial: blanks, sign, stops at a non-digit", ordinary_book,
     telephony(R"(<number quickdial=" +07#">1</number>)"), "t.numbers[1].code", "7"},
    {"quickdial beyond 32 bits", ordinary_book,
     telephony(R"(<number quickdial="-99999999999">1</number>)"), "t.numbers[1].code", "nil"},
    {"prio 0", ordinary_book, telephony(R"(<number prio="0">1</number>)"), "t.numbers[1].prio",
     "nil"},
    {"prio 1", ordinary_book, telephony(R"(<number prio="1">1</number>)"), "t.numbers[1].prio",
     "1"},
    {"prio 99", ordinary_book, telephony(R"(<number prio="99">1</number>)"), "t.numbers[1].prio",
     "99"},
    {"prio 100", ordinary_book, telephony(R"(<number prio="100">1</number>)"),
     "t.numbers[1].prio", "nil"},
    {"id 7", ordinary_book, telephony(R"(<number id="7">1</number>)"), "t.numbers[1].id", "7"},
    {"id 4294967295", ordinary_book, telephony(R"(<number id="4294967295">1</number>)"),
     "t.numbers[1].id", "nil"},
    {"id 2147483648 arrives negative", ordinary_book,
     telephony(R"(<number id="2147483648">1</number>)"), "t.numbers[1].id", "-2147483648"},
    {"id minus one", ordinary_book, telephony(R"(<number id="-1">1</number>)"),
     "t.numbers[1].id", "nil"},
    {"id beyond 32 bits", ordinary_book, telephony(R"(<number id="4294967296">1</number>)"),
     "t.numbers[1].id", "nil"},
    {"id minus two wraps", ordinary_book, telephony(R"(<number id="-2">1</number>)"),
     "t.numbers[1].id", "-2"},
    {"number siblings without text get no record", ordinary_book,
     telephony("<number>1</number><number></number><number>3</number>"), "t.numbers",
     R"({{number="1"},{number="3"}})"},
    {"numbers all without text: an empty list", ordinary_book,
     telephony("<number/><number></number>"), "t.numbers", "{}"},
    {"a number whose first child is an element has no text", ordinary_book,
     telephony("<number><x>1</x></number><number>2</number>"), "t.numbers", R"({{number="2"}})"},
    {"numbers in a second container, or nested, are not read", ordinary_book,
     contact("<telephony><number>1</number><group><number>2</number></group>"
             "<number>3</number></telephony><telephony><number>4</number></telephony>"),
     "t.numbers", R"({{number="1"},{number="3"}})"},
    {"numbers in any container, wherever it stands", ordinary_book,
     "<x><y><z><number>5</number></z></y></x>", "t.numbers", R"({{number="5"}})"},
    {"no number element: no numbers field", ordinary_book, contact("<telephony/>"), "t.numbers",
     "nil"},
    // Email records.
    {"email records", ordinary_book,
     contact(R"(<services><email classifier="work" id="2">a@b</email><email/>)"
             R"(<email id="4294967295" type="home">c@d</email></services>)"),
     "t.emails", R"({{email="a@b",id=2,type="work"},{email="c@d"}})"},
    // Doorphone.
    {"doorphone without children: one empty record", ordinary_book,
     contact("<doorphone></doorphone>"), "t.doorphone", "{{}}"},
    {"doorphone fields at any depth, first of each", ordinary_book,
     contact("<doorphone><a><videoURL>rtsp://v</videoURL></a><videoURL>second</videoURL>"
             "<doorOpenerKey>#9</doorOpenerKey></doorphone><videoURL>outside</videoURL>"),
     "t.doorphone", R"({{door_opener_key="#9",video_url="rtsp://v"}})"},
    {"doorphone fields without content", ordinary_book,
     contact("<doorphone><videoURL/><doorOpenerKey></doorOpenerKey></doorphone>"),
     "t.doorphone", "{{}}"},
    // Single-valued elements and defaults.
    {"none of the known elements: only the defaults", ordinary_book,
     contact("<person><nickname>x</nickname></person>"), "t",
     "{category=0,idx=0,ringetoneidx=0,uid=0}"},
    {"every scalar field", ordinary_book,
     contact("<person><realName>Ann Lee</realName><imageURL>file:///a.jpg</imageURL></person>"
             "<category>1</category><ringTone>12</ringTone><uniqueid>77</uniqueid>"
             "<mod_time>1700000000</mod_time><featureflags>3</featureflags>"),
     "t", R"({category=1,idx=0,image="file:///a.jpg",name="Ann Lee",ringetoneidx=12,uid=77})"},
    {"elements without content give the defaults", ordinary_book,
     contact("<realName></realName><imageURL/><category></category><ringTone/><uniqueid/>"), "t",
     "{category=0,idx=0,ringetoneidx=0,uid=0}"},
    {"ringTone \"3 4\" is 3", ordinary_book, contact("<ringTone>3 4</ringTone>"),
     "t.ringetoneidx", "3"},
    {"integer elements take blanks and a sign", ordinary_book,
     contact("<category> -4 </category><uniqueid>\n 9\n</uniqueid>"), "{t.category, t.uid}",
     "{-4,9}"},
    {"names differing in case are text and not found", ordinary_book,
     contact("<RealName>Ann</RealName><Category>abc</Category><UniqueID>x</UniqueID>"), "t",
     "{category=0,idx=0,ringetoneidx=0,uid=0}"},
    {"text is neither trimmed nor changed", ordinary_book,
     contact("<realName> Ann &amp; Bob\n</realName>"), "t.name", R"(" Ann & Bob\
")"},
    {"the first of each name in document order, nested or not", ordinary_book,
     contact("<z><w><uniqueid>1</uniqueid><number>n1</number></w><imageURL>i1</imageURL></z>"
             "<telephony><number>n2</number></telephony><uniqueid>2</uniqueid><email>e1</email>"
             "<a><email>e2</email><realName>r1</realName></a><realName>r2</realName>"
             "<x><doorphone><videoURL>v</videoURL></doorphone></x><doorphone/>"
             "<imageURL>i2</imageURL><ringTone><ringTone>7</ringTone></ringTone>"),
     "{t.uid, t.numbers, t.emails, t.name, t.image, t.doorphone, t.ringetoneidx}",
     R"({1,{{number="n1"}},{{email="e1"}},"r1","i1",{{video_url="v"}},0})"},
    {"the first of a name in document order counts", ordinary_book,
     contact("<a><realName>first</realName></a><realName>second</realName>"
             "<category>5</category><b><category>6</category></b>"),
     "{t.name, t.category}", R"({"first",5})"},
    {"an XML declaration and any root name", ordinary_book,
     R"(<?xml version="1.0" encoding="utf-8"?><entry><uniqueid>8</uniqueid></entry>)", "t.uid",
     "8"},
    {"an unclosed top element at the end still loads", ordinary_book,
     "<contact><uniqueid>5</uniqueid>", "t.uid", "5"},
    {"the top element itself is never found", ordinary_book, "<uniqueid>8</uniqueid>", "t",
     "{category=0,idx=0,ringetoneidx=0,uid=0}"},
};

class conversion : public loaded_module_test {
 protected:
  void SetUp() override {
    loaded_module_test::SetUp();
    fake_store::add_book(ordinary_book, "Two");
  }
};

TEST_F(conversion, documents_become_entry_tables) {
  for (const conversion_case &c : conversion_cases) {
    SCOPED_TRACE(c.rule);
    fake_store::set_entries(c.book, {c.document});
    EXPECT_EQ(run("local t = pb.read_entry(0, " + std::to_string(c.book) + ") return " + c.shown),
              c.expected);
    EXPECT_EQ(fake_store::buffers_out(), 0);
  }
}

// The whole table of a full entry, by index and by unique id.
TEST_F(conversion, full_entry_by_index_and_by_uid) {
  const std::string document = contact(
      "<person><realName>Doe</realName><imageURL>img</imageURL></person>"
      R"(<telephony nid="3"><number type="mobile" prio="1" id="1">0171</number>)"
      R"(<number type="work" quickdial="12" vanity="DOE" id="2">030</number></telephony>)"
      R"(<services nid="2"><email classifier="private" id="1">doe@example.org</email></services>)"
      "<doorphone><videoURL>v</videoURL><doorOpenerKey>k</doorOpenerKey></doorphone>"
      "<category>2</category><ringTone>4</ringTone><uniqueid>41</uniqueid>");
  fake_store::set_entries(ordinary_book, {"<contact/>", document});
  const std::string fields =
      R"(category=2,doorphone={{door_opener_key="k",video_url="v"}},)"
      R"(emails={{email="doe@example.org",id=1,type="private"}},)";
  const std::string rest =
      R"(image="img",name="Doe",numbers={{id=1,number="0171",prio=1,type="mobile"},)"
      R"({code=12,id=2,number="030",type="work",vanity="DOE"}},ringetoneidx=4,uid=41})";
  EXPECT_EQ(run("return pb.read_entry(1, 2)"), "{" + fields + "idx=1," + rest);
  EXPECT_EQ(run("return pb.read_entry_by_uid(41, 2)"), "{" + fields + rest);
}

// Scripts may walk an entry table with pairs(), for example to serialise
// it, so the tables must be laid out as tables that grow field by field in
// the order of the fields: every combination of the optional fields of the
// entry and of its number records comes out in the order of a table built
// that way in Lua.
TEST_F(conversion, tables_walk_in_the_order_of_tables_grown_field_by_field) {
  const char *const number_attributes[] = {R"( type="home")", R"( quickdial="5")",
                                           R"( vanity="AB")", R"( prio="2")", R"( id="3")"};
  std::vector<std::string> documents;
  for (unsigned pattern = 0; pattern < 64; ++pattern) {
    std::string body;
    if (pattern & 1) body += "<realName>N</realName>";
    if (pattern & 2) {
      body += "<telephony>";
      for (unsigned attributes = 0; attributes < 32; attributes += 1 + pattern % 5) {
        body += "<number";
        for (unsigned a = 0; a < 5; ++a)
          if (attributes & (1u << a)) body += number_attributes[a];
        body += ">030</number>";
      }
      body += "</telephony>";
    }
    if (pattern & 4) body += "<imageURL>I</imageURL>";
    if (pattern & 8)
      body += pattern & 16 ? R"(<services><email classifier="w" id="1">a@b</email></services>)"
                           : "<services><email>a@b</email></services>";
    if (pattern & 32)
      body += pattern & 16 ? "<doorphone><videoURL>v</videoURL></doorphone>"
                           : "<doorphone><videoURL>v</videoURL><doorOpenerKey>k</doorOpenerKey>"
                             "</doorphone>";
    documents.push_back(contact(body));
  }
  fake_store::set_entries(ordinary_book, documents);
  EXPECT_EQ(run(R"lua(
    local function walk(t)
      local keys = {}
      for k in pairs(t) do keys[#keys + 1] = tostring(k) end
      return table.concat(keys, ',')
    end
    local function grown(t, fields)
      local g = {}
      for _, field in ipairs(fields) do if t[field] ~= nil then g[field] = t[field] end end
      return g
    end
    local entry = {'idx', 'name', 'numbers', 'category', 'image', 'ringetoneidx', 'emails',
                   'doorphone', 'uid'}
    local number = {'number', 'type', 'code', 'vanity', 'prio', 'id'}
    local email = {'email', 'type', 'id'}
    local door = {'video_url', 'door_opener_key'}
    local function check(t, fields, what)
      if walk(t) ~= walk(grown(t, fields)) then
        error(what .. ' walks as ' .. walk(t) .. ', grown: ' .. walk(grown(t, fields)))
      end
    end
    local book = pb.read_book(0, 0, pb.sort_by_name, 2)
    for i, e in ipairs(book) do
      check(e, entry, 'entry ' .. i)
      for _, n in ipairs(e.numbers or {}) do check(n, number, 'number of entry ' .. i) end
      for _, m in ipairs(e.emails or {}) do check(m, email, 'email of entry ' .. i) end
      if e.doorphone then check(e.doorphone[1], door, 'doorphone of entry ' .. i) end
    end
    local single = pb.read_entry(63, 2)
    check(single, entry, 'read_entry')
    return #book)lua"),
            "64");
}

}  // namespace
