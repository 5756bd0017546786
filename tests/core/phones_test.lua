-- The phone features' rules with plain values: numbers, the lookup index,
-- the feeds, vCard and CSV.
--   LUA_PATH="core/?.lua;tests/core/?.lua;;" lua5.1 tests/core/phones_test.lua FIXTURES
local check = require "check"
local csv = require "pbcore.csv"
local feeds = require "pbcore.feeds"
local lookup = require "pbcore.lookup"
local numbers = require "pbcore.numbers"
local vcard = require "pbcore.vcard"
local case, same, mentions = check.case, check.same, check.mentions
local fixtures = arg[1] or "tests/core/fixtures"

local function fixture(name)
  return check.read_file(fixtures .. "/" .. name)
end

local germany = assert(numbers.settings({country = "49", area = "30"}))
local defaults = assert(numbers.settings({}))

case("normalising: every rule, with and without country and area code", function()
  local pbx = assert(numbers.settings({country = "49", area = "30", outside_line = "0"}))
  local america = assert(numbers.settings({country = "1", international_prefix = "011", trunk_prefix = "1",
                                           area = "202"}))
  local cases = {
    -- settings, text, incoming, value, kind
    {germany, "+49 30 1234567", false, "+49301234567", "international"},
    {germany, "+49 (0)30 1234567", false, "+49301234567", "international"},
    {germany, "+49(0)30-1234567", false, "+49301234567", "international"},
    {germany, "0049 (0) 30 1234567", false, "+49301234567", "international"},
    {germany, "030 / 123 45-67", false, "+49301234567", "international"},
    {germany, "(030) 123.45.67", false, "+49301234567", "international"},
    {germany, "1234567", false, "+49301234567", "international"},
    {germany, "0151 2345678", false, "+491512345678", "international"},
    {germany, "110", false, "110", "short"},
    {germany, "11833", false, "11833", "short"},
    {germany, "**611", false, "**611", "internal"},
    {germany, " ** 6 11", false, "**611", "internal"},
    -- (0) that is not after an international start is the trunk prefix
    {germany, "(0)30 1234567", false, "+49301234567", "international"},
    -- without settings only separators and the + / 00 forms change
    {defaults, "+49 (0)30 1234567", false, "+49301234567", "international"},
    {defaults, "0049 30 1234567", false, "+49301234567", "international"},
    {defaults, "030 1234567", false, "0301234567", "national"},
    {defaults, "123 4567", false, "1234567", "local"},
    -- the outside-line prefix goes only from incoming numbers
    {pbx, "0030 1234567", true, "+49301234567", "international"},
    {pbx, "00049 40 1234567", true, "+49401234567", "international"},
    {pbx, "01234567", true, "+49301234567", "international"},
    {pbx, "030 1234567", false, "+49301234567", "international"},
    {pbx, "0110", true, "110", "short"},
    {pbx, "+49 30 1234567", true, "+49301234567", "international"},
    -- North America: 011 abroad, 1 before the area code
    {america, "011 44 20 7946 0018", false, "+442079460018", "international"},
    {america, "1 (202) 555-0143", false, "+12025550143", "international"},
    {america, "555-0143", false, "+12025550143", "international"},
  }
  for _, c in ipairs(cases) do
    local value, kind = numbers.normalise(c[2], c[1], c[3])
    same({value, kind}, {c[4], c[5]}, string.format("%q", c[2]))
  end
  for _, bad in ipairs({"", "   ", "+", "0800-FLOWERS", "ext. 12", "**6a", "+49 30 12;34"}) do
    same(numbers.normalise(bad, germany, false), nil, string.format("%q", bad))
  end
  same(numbers.normalise("00", defaults, false), "00")
end)

case("suffix matching: only a number that lacks leading digits matches by its tail", function()
  local may = numbers.may_match_by_suffix
  same({may("international", "local"), may("national", "international"), may("local", "local"),
        may("international", "international"), may("national", "national"), may("short", "short"),
        may("internal", "local")}, {true, true, true, false, false, false, false})
  same(numbers.common_suffix("491711234567", "301234567"), 7)
  same(numbers.common_suffix("123", "123"), 3)
end)

case("number settings: checked values, a file of name = value lines, defaults when absent", function()
  same(defaults, {country = "", area = "", trunk_prefix = "0", international_prefix = "00", outside_line = "",
                  min_match = 7})
  local parsed = assert(numbers.parse_settings("# ours\ncountry = 49\n  area=30  \nmin_match = 9\n"))
  same({parsed.country, parsed.area, parsed.min_match, parsed.trunk_prefix}, {"49", "30", 9, "0"})
  same(numbers.parse_settings(numbers.settings_text(parsed)), parsed)
  for _, c in ipairs({
    {"country = +49", "line 1", "country code"}, {"area = 030 1", "line 1", "area code"},
    {"min_match = 3", "line 1", "4 to 15"}, {"\nmin_match = 7.5", "line 2", "whole number"},
    {"colour = 4", "line 1", "no number setting"}, {"country 49", "line 1", "name = value"},
    {"international_prefix =", "line 1", "cannot be empty"},
  }) do
    local settings, problem = numbers.parse_settings(c[1])
    same(settings, nil, c[1])
    mentions(problem, c[2], c[1])
    mentions(problem, c[3], c[1])
  end
end)

-- An index text of entries of several books, as the cache holds it.
local function index_of(books, settings)
  local chunks = {}
  for _, book in ipairs(books) do lookup.index_chunks(chunks, book.id, book.entries, settings) end
  return table.concat(chunks) .. "\n"
end

local books = {
  {id = 0, entries = {
    {uid = 7, name = "Ada Office", numbers = {{number = "030 1234567"}, {number = "**11"}}},
    {uid = 3, name = "Ada Mobile", numbers = {{number = "+49 151 2345678"}}},
    {uid = 9, name = "Tab\tand\\line\nname", numbers = {{number = "040 7654321"}}},
    {uid = 4, name = "Emergency", numbers = {{number = "110"}}},
  }},
  {id = 2, entries = {
    {uid = 1, name = "Ada Twin", numbers = {{number = "+49 30 1234567"}}},
    {uid = 2, name = "Hamburg", numbers = {{number = "+49 40 1234567"}}},
  }},
}

case("lookup: exact before suffix, longest suffix, ties to the lowest book and uid", function()
  local index = index_of(books, germany)
  local function find(number, book)
    local found = lookup.find({index}, number, germany, book)
    return found and {found.name, found.book, found.uid, found.match, found.digits}
  end
  -- both books hold +49301234567: the lower book wins the tie
  same(find("+49 30 1234567"), {"Ada Office", 0, 7, "exact"})
  same(find("030 1234567", 2), {"Ada Twin", 2, 1, "exact"})
  same(find("1234567"), {"Ada Office", 0, 7, "exact"})
  same(find("0151/2345678"), {"Ada Mobile", 0, 3, "exact"})
  -- a name with tab, backslash and line end comes back as it was
  same(find("+49 40 7654321"), {"Tab\tand\\line\nname", 0, 9, "exact"})
  same(find("110"), {"Emergency", 0, 4, "exact"})
  same(find("**11"), {"Ada Office", 0, 7, "exact"})
  same(find("+49 40 9999999"), nil)
  same(find("+1 202 555 0143"), nil)
  -- two complete numbers that share 7 digits are different numbers
  same(find("+49 89 1234567"), nil)
  -- no area code set: a subscriber number matches by its last digits
  local plain = assert(numbers.settings({country = "49"}))
  local plain_index = index_of(books, plain)
  local found = lookup.find({plain_index}, "1234567", plain)
  same({found.name, found.match, found.digits}, {"Ada Office", "suffix", 7})
  -- 7 shared digits are enough by default, not with min_match 8
  found = lookup.find({plain_index}, "97654321", plain)
  same({found.name, found.digits}, {"Tab\tand\\line\nname", 7})
  local eight = assert(numbers.settings({country = "49", min_match = 8}))
  same(lookup.find({index_of(books, eight)}, "97654321", eight), nil)
  -- the longer suffix wins over the lower book
  local longer = index_of({{id = 0, entries = {{uid = 1, name = "Short tail", numbers = {{number = "+44 77 1234567"}}}}},
                           {id = 5, entries = {{uid = 1, name = "Long tail", numbers = {{number = "+49 40 21234567"}}}}}},
                          plain)
  found = lookup.find({longer}, "21234567", plain)
  same({found.name, found.digits}, {"Long tail", 8})
  -- also when the longer tail is an entry's second number
  local second = index_of({{id = 0, entries = {{uid = 1, name = "Two numbers",
                            numbers = {{number = "+44 77 1234567"}, {number = "+49 40 21234567"}}}}}}, plain)
  same(lookup.find({second}, "21234567", plain).digits, 8)
  -- unique ids of eight digits come back whole, also where numbers are
  -- floats (their plain text keeps 7 digits)
  local big_uids = index_of({{id = 3, entries = {{uid = 12345678, name = "Eight digits", numbers = {{number = "0301111111"}}},
                                                 {uid = 16777215, name = "Largest", numbers = {{number = "0302222222"}}},
                                                 {uid = -2147483648, name = "Unsigned", numbers = {{number = "0303333333"}}}}}},
                            germany)
  found = lookup.find({big_uids}, "030 1111111", germany)
  same({found.name, found.uid}, {"Eight digits", 12345678})
  same(lookup.find({big_uids}, "030 2222222", germany).uid, 16777215)
  same(lookup.find({big_uids}, "030 3333333", germany).uid, -2147483648)
  -- fewer digits than min_match never match by suffix
  local strict = assert(numbers.settings({country = "49", min_match = 9}))
  same(lookup.find({index_of(books, strict)}, "1234567", strict), nil)
end)

-- The text as the cache file is read: pieces of size bytes, each followed
-- by the rest of its last line with its line end ("" at the end).
local function cut(text, size)
  local texts, at = {}, 1
  while at <= #text do
    local piece = text:sub(at, at + size - 1)
    at = at + #piece
    local stop = text:find("\n", at, true)
    texts[#texts + 1], texts[#texts + 2] = piece, stop and text:sub(at, stop) or text:sub(at)
    at = (stop or #text) + 1
  end
  return texts
end

case("lookup: a text cut into pieces and the rests of their lines finds what the whole finds", function()
  local plain = assert(numbers.settings({country = "49"}))
  for _, settings in ipairs({germany, plain}) do
    local text = lookup.cache_text(numbers.fingerprint(settings), {
      [0] = {modified = 1, built = 2, chunks = lookup.index_chunks({}, 0, books[1].entries, settings)},
      [2] = {modified = 1, built = 2, chunks = lookup.index_chunks({}, 2, books[2].entries, settings)}})
    for _, number in ipairs({"+49 30 1234567", "1234567", "0151 2345678", "+49 40 7654321", "97654321", "110",
                             "**11", "+49 40 1234567", "+49 89 1234567"}) do
      local whole = lookup.find({text}, number, settings)
      for size = 1, 48 do
        same(lookup.find(cut(text, size), number, settings), whole, number .. " in pieces of " .. size)
      end
    end
  end
end)

case("lookup: internal numbers match only internal numbers, external only external", function()
  local index = index_of({{id = 0, entries = {{uid = 1, name = "Outside", numbers = {{number = "611"}}}}},
                          {id = 255, entries = {{uid = 2, name = "Kitchen", numbers = {{number = "**611"}}}}}},
                         germany)
  same(lookup.find({index}, "**611", germany).name, "Kitchen")
  same(lookup.find({index}, "611", germany).name, "Outside")
end)

case("lookup cache: header, parts by book, trusted only when built after the last change", function()
  local lines = lookup.chunks_by_book(index_of(books, germany))
  same({#lines[0], #lines[2]}, {4, 2})
  local text = lookup.cache_text(numbers.fingerprint(germany), {
    [0] = {modified = 100, built = 101, chunks = lines[0]},
    [2] = {modified = 200, built = 200, chunks = lines[2]},
  })
  local fingerprint, cached = lookup.parse_header(text)
  same(fingerprint, numbers.fingerprint(germany))
  same(cached, {[0] = {modified = 100, built = 101}, [2] = {modified = 200, built = 200}})
  same(lookup.chunks_by_book(text), lines)
  same(lookup.find({text}, "+49 40 1234567", germany).name, "Hamburg")
  -- same second as the change: not trusted; a later change: not trusted
  same({lookup.trusted(cached[0], 100), lookup.trusted(cached[2], 200), lookup.trusted(cached[0], 102),
        lookup.trusted(nil, 100)}, {true, false, false, false})
  same(lookup.parse_header("something else\n"), nil)
  local other = assert(numbers.settings({country = "49", area = "40"}))
  same(numbers.fingerprint(other) == numbers.fingerprint(germany), false)
end)

-- Feeds -----------------------------------------------------------------

local tom = {uid = 1, name = '<Tom & "Jerry">', numbers = {
  {number = "+49 30 1234567", type = "work", code = 4}, {number = "0151 2345678", type = "mobile"},
  {number = "**11", type = "intern"}}}
local feed_books = {{id = 0, name = "Friends & Co", entries = {
  tom, {uid = 2, name = "Ada Lovelace", numbers = {{number = "030 999", type = "Home"}}},
  {uid = 3, name = "No Number", numbers = {}}}}}

case("feeds: each format's root, entries, number types and escaping", function()
  local cases = {
    {"yealink", "<YealinkIPPhoneDirectory>", {"<Name>&lt;Tom &amp; &quot;Jerry&quot;&gt;</Name>",
      "<Telephone>+49 30 1234567</Telephone><Telephone>0151 2345678</Telephone>"}},
    {"generic", "<IPPhoneDirectory>", {"<DirectoryEntry><Name>Ada Lovelace</Name><Telephone>030 999</Telephone>"}},
    {"snom", "<tbook e='2' version='2.0' complete='true'>", {
      "<first_name>&lt;Tom &amp;</first_name><last_name>&quot;Jerry&quot;&gt;</last_name>",
      "<number no='+49 30 1234567' type='business' outgoing_id='0'/>",
      "<number no='0151 2345678' type='mobile' outgoing_id='0'/>", "type='sip'", "type='home'"}},
    {"grandstream", "<AddressBook>", {"<pbgroup><id>1</id><name>Friends &amp; Co</name></pbgroup>",
      '<Phone type="Work"><phonenumber>+49 30 1234567</phonenumber><accountindex>1</accountindex></Phone>',
      '<Phone type="Mobile">', "<Group>1</Group>"}},
    {"polycom", "<directory>", {"<item><ln>&quot;Jerry&quot;&gt;</ln><fn>&lt;Tom &amp;</fn><ct>+49 30 1234567</ct><sd>4</sd></item>",
      "<ct>0151 2345678</ct></item>"}},
    {"cisco", "<CiscoIPPhoneDirectory>", {"<Title>Friends &amp; Co</Title>",
      "<Name>&lt;Tom &amp; &quot;Jerry&quot;&gt; (mobile)</Name><Telephone>0151 2345678</Telephone>"}},
  }
  for _, c in ipairs(cases) do
    local body = feeds.render(c[1], feed_books, {page = 1})
    same(body:sub(1, 39), '<?xml version="1.0" encoding="UTF-8"?>\n', c[1])
    mentions(body:sub(40, 39 + #c[2]), c[2], c[1] .. " root")
    for _, part in ipairs(c[3]) do mentions(body, part, c[1]) end
    same(body:find("No Number", 1, true), nil, c[1] .. ": an entry without a number")
    same(body:find("<Tom", 1, true), nil, c[1] .. ": unescaped name")
  end
  same(feeds.render("nokia", feed_books), nil)
end)

case("feeds: a markup character only in a number, a number type or a book name is escaped", function()
  local function feed(book_name, number, type)
    return {{id = 0, name = book_name, entries = {{uid = 1, name = "Ada Lovelace", numbers = {
      {number = number, type = type}, {number = "030 2", type = "home"}}}}}}
  end
  for _, c in ipairs({
    {feed("Friends", "030 1'", "work"), "030 1&apos;", "030 1'", feeds.formats},
    {feed("Friends", "030 1", "work <1>"), "Ada Lovelace (work &lt;1&gt;)", "<1>", {"cisco"}},
    {feed("Friends & Co", "030 1", "work"), "Friends &amp; Co", "Friends & Co", {"cisco", "grandstream"}},
  }) do
    for _, format in ipairs(c[4]) do
      local body = feeds.render(format, c[1], {page = 1})
      mentions(body, c[2], format)
      same(body:find(c[3], 1, true), nil, format .. ": " .. c[3])
    end
  end
end)

case("feeds: first and last names, and the escapes of the five markup characters", function()
  for _, c in ipairs({
    {"Ada Lovelace", "Ada", "Lovelace"}, {"Ada King  Lovelace", "Ada King", "Lovelace"}, {"Ada", "Ada", ""},
    {" Ada Lovelace ", "Ada", "Lovelace"}, {"  ", "", ""}, {"", "", ""}, {nil, "", ""},
  }) do
    same({feeds.split_name(c[1])}, {c[2], c[3]}, tostring(c[1]))
  end
  same(feeds.escape([[a&b<c>d"e'f]]), "a&amp;b&lt;c&gt;d&quot;e&apos;f")
  same(feeds.escape("plain"), "plain")
  same(feeds.escape(12), "12")
end)

case("feeds: entries by name as the module sorts them, equal names in reading order, books apart", function()
  local function entry(uid, name) return {uid = uid, idx = uid, name = name, numbers = {{number = "1" .. uid}}} end
  local body = feeds.render("yealink", {
    {id = 255, name = "Internal", entries = {entry(1, "ab")}},
    {id = 0, name = "", entries = {entry(1, "b"), entry(2, nil), entry(3, "AB"), entry(4, "a"), entry(5, "ab"),
                                   {uid = 6, idx = 6, name = "no number", numbers = {{number = ""}}}}},
    {id = 3, name = "", entries = {entry(1, "Ab")}},
  })
  local shown = {}
  for name, number in body:gmatch("<Name>(.-)</Name><Telephone>(.-)</Telephone>") do
    shown[#shown + 1] = name .. "=" .. number
  end
  same(shown, {"a=14", "AB=13", "ab=15", "Ab=11", "ab=11", "b=11", "=12"})
end)

case("feeds: Cisco pages of 32 entries linked with soft keys", function()
  local entries = {}
  for i = 1, 70 do entries[i] = {uid = i, name = string.format("Person %02d", i), numbers = {{number = "100" .. i}}} end
  local url = function(n) return "http://h/directory.lua?format=cisco&key=k&page=" .. n end
  local function page(n)
    local body, pages = feeds.render("cisco", {{id = 0, name = "", entries = entries}}, {page = n, page_url = url})
    local _, count = body:gsub("<DirectoryEntry>", "")
    return body, pages, count
  end
  local body, pages, count = page(1)
  same({pages, count}, {3, 32})
  mentions(body, "<Prompt>Page 1 of 3</Prompt>")
  mentions(body, "<Name>Next</Name><URL>http://h/directory.lua?format=cisco&amp;key=k&amp;page=2</URL>")
  same(body:find("Previous", 1, true), nil)
  body, pages, count = page(3)
  same(count, 6)
  mentions(body, "page=2</URL>")
  same(body:find("<Name>Next</Name>", 1, true), nil)
  mentions(body, "Person 70")
  -- a page past the end shows the last one
  same(select(3, page(9)), 6)
end)

case("feed URLs: every format for all books and for one, the lookup template", function()
  same(feeds.url("http://10.0.0.2", "snom", nil, "k/1"), "http://10.0.0.2/directory.lua?format=snom&key=k%2F1")
  same(feeds.url("http://h/pb/", "cisco", 3, "k"), "http://h/pb/directory.lua?format=cisco&book=3&key=k")
  same(feeds.lookup_url("http://h", "k"), "http://h/lookup.lua?number=${caller_id_number}&key=k")
end)

-- vCard ------------------------------------------------------------------

case("vCard 2.1: bare parameters, quoted-printable across a soft break, charsets, photos, N", function()
  local entries, refusals, notes = vcard.parse(fixture("android-2.1.vcf"))
  same(entries, {
    {name = "Lady Ada King Lovelace", numbers = {
      {number = "+49 (0)30 1234567", type = "mobile"}, {number = "030/765 43-21", type = "work"},
      {number = "0049 30 111222", type = "home", prio = 1}},
     emails = {{email = "ada@example.org"}}},
    {name = "Jürgen Müller-Lüdenscheid", numbers = {{number = "+49 40 5556667", type = "fax"}}, emails = {}},
    {name = "Renée François", numbers = {{number = "+33 1 23 45 67 89", type = "home"}}, emails = {}},
  })
  same(refusals, {{item = 4, reason = "no name, number or address"}})
  same(#notes, 1)
  same(notes[1].item, 2)
  mentions(notes[1].text, "inline photo")
end)

case("vCard 3.0 and 4.0: escapes, folding, quoted TYPE lists, PREF=n, tel: URIs, data: photos", function()
  local entries, refusals, notes = vcard.parse(fixture("modern.vcf"))
  same(entries, {
    {name = "Grace Hopper, Rear Admiral", image = "http://example.org/grace.png",
     numbers = {{number = "+1 202 555 0143", type = "mobile", prio = 1}, {number = "**611", type = "intern"}},
     emails = {{email = "grace@example.org", type = "work"}}},
    {name = "Edsger Dijkstra", numbers = {{number = "+31-20-555-0100", type = "work", prio = 2}}, emails = {}},
  })
  same(refusals, {})
  mentions(notes[1].text, "data: URI")
  local none, problem = vcard.parse("hello")
  same(none, nil)
  mentions(problem, "BEGIN:VCARD")
  local _, cut = vcard.parse("BEGIN:VCARD\nVERSION:3.0\nFN:A\nBEGIN:VCARD\nVERSION:5.0\nFN:B\nEND:VCARD\nBEGIN:VCARD\nFN:C")
  same(cut, {{item = 1, reason = "no END:VCARD before the next card"},
             {item = 2, reason = "version 5.0 is not read (2.1, 3.0 and 4.0 are)"}, {item = 3, reason = "no END:VCARD"}})
end)

case("vCard export: what the format holds comes back the same", function()
  local entries = {
    {name = "Grace Hopper; \"Amazing\", Rear Admiral \\ Navy", image = "http://example.org/g.png",
     numbers = {{number = "+1 202 555 0143", type = "mobile", prio = 1}, {number = "**611", type = "intern"},
                {number = "030 1234567", type = "fax"}, {number = "0800 1"}},
     emails = {{email = "grace@example.org", type = "work"}, {email = "g@example.net", type = "private"},
               {email = "h@example.net"}}},
    {name = string.rep("Jürgen Müller ", 8), numbers = {{number = "+49 30 1234567", type = "home"}}, emails = {}},
  }
  local text = vcard.render(entries)
  for line in text:gmatch("([^\n]*)\n") do
    same(#line <= 76 and line:sub(-1) == "\r", true, "line " .. line)
  end
  local back, refusals = vcard.parse(text)
  same(refusals, {})
  entries[2].name = entries[2].name:match("^(.-)%s*$")
  same(back, entries)
end)

-- CSV -------------------------------------------------------------------

case("CSV records: quotes, doubled quotes, line breaks inside quotes, CRLF and LF", function()
  same(csv.records('a,"b ""c""",d\r\n"x\r\ny",,z\n', ","), {{"a", 'b "c"', "d"}, {"x\r\ny", "", "z"}})
  same(csv.records("a;b\n1;2", ";"), {{"a", "b"}, {"1", "2"}})
end)

case("Google CSV: BOM, several numbers in a cell, labels, a field with a line break", function()
  local entries, refusals, notes = csv.parse(fixture("google.csv"))
  same(entries, {
    {name = "Ada Lovelace", numbers = {{number = "+49 (0)30 1234567", type = "mobile"},
                                       {number = "+49 151 2345678", type = "mobile"},
                                       {number = "030 7654321", type = "fax"}},
     emails = {{email = "ada@example.org", type = "home"}}},
    {name = "Tom", numbers = {{number = "+44 20 7946 0018", type = "home"}}, emails = {}},
  })
  same(refusals, {{item = 3, reason = "no name, number or address"}})
  same(notes, {})
end)

case("Outlook CSV: ';' separators, ISO-8859-1, typed phone columns, two addresses", function()
  local entries, refusals, notes = csv.parse(fixture("outlook.csv"))
  same(entries, {{name = "Jürgen Müller", numbers = {
    {number = "030 111", type = "work"}, {number = "+49 30 222 333", type = "home"},
    {number = "0151 444 555", type = "mobile"}}, emails = {{email = "juergen@example.de"}, {email = "jm@example.org"}}}})
  same(refusals, {})
  mentions(notes[1].text, "ISO-8859-1")
  local none, problem = csv.parse("Colour,Size\nred,3\n")
  same(none, nil)
  mentions(problem, "header")
end)

case("8-bit text: ISO-8859-1, with Windows-1252's characters at 0x80 to 0x9F", function()
  local charsets = require "pbcore.charsets"
  same(charsets.legacy_to_utf8("J\252rgen O\146Brien \128 5 \150 \147x\148"),
       "Jürgen O\226\128\153Brien \226\130\172 5 \226\128\147 \226\128\156x\226\128\157")
  -- bytes Windows-1252 leaves unset stay the control codes (refused on writing)
  same(charsets.legacy_to_utf8("\129\255"), "\194\129\195\191")
end)

case("CSV export: read back as the same entries", function()
  local entries = {
    {name = 'Tom "the cat", Jerry', numbers = {{number = "+49 30 1", type = "mobile"}, {number = "2", type = "intern"}},
     emails = {{email = "tom@example.org", type = "work"}}},
    {name = "Line\nbreak", numbers = {{number = " 030 3"}}, emails = {}},
    {name = "Ada", numbers = {}, emails = {{email = "a@example.org"}}},
  }
  local back, refusals = csv.parse(csv.render(entries))
  same(refusals, {})
  entries[2].numbers[1].number = "030 3"
  same(back, entries)
end)

check.finish()
