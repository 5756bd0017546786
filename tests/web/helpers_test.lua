-- Tests of the pages' shared Lua helper without a server: escaping, form
-- parsing, value checks, the HMAC behind the form tokens and the entry
-- table that the edit form makes.
--   LUA_PATH="web/lib/?.lua;;" lua5.1 tests/web/helpers_test.lua
package.path = package.path .. ";tests/core/?.lua"
local back = require "pbweb.back"
local book_index = require "pbweb.book_index"
local cgi = require "pbweb.cgi"
local fake_module = require "fake_module"
local multipart = require "pbweb.multipart"
local search = require "pbweb.search"
local search_list = require "pbweb.search_list"
local entry_form = require "pbweb.entry_form"
local html = require "pbweb.html"
local sha256 = require "pbweb.sha256"
local validate = require "pbweb.validate"

local passed, failed = 0, 0
local function case(name, f)
  local ok, err = pcall(f)
  if ok then passed = passed + 1 else failed = failed + 1; print("FAIL " .. name .. ": " .. tostring(err)) end
end

local function same(actual, expected, path)
  path = path or "value"
  if type(expected) ~= "table" then
    if actual ~= expected then error(string.format("%s: got %s, expected %s", path, tostring(actual), tostring(expected)), 0) end
    return
  end
  if type(actual) ~= "table" then error(path .. ": got " .. tostring(actual) .. ", expected a table", 0) end
  for k, v in pairs(expected) do same(actual[k], v, path .. "." .. tostring(k)) end
  for k in pairs(actual) do
    if expected[k] == nil then error(path .. "." .. tostring(k) .. ": unexpected " .. tostring(actual[k]), 0) end
  end
end

case("escape", function()
  same(html.escape([[<script>alert(1)</script> "&']]), "&lt;script&gt;alert(1)&lt;/script&gt; &quot;&amp;&#39;")
  same(html.escape(nil), "")
  same(html.escape(42), "42")
  -- Numbers keep every digit, also on a float Lua, whose tostring writes
  -- this modification time as "1.7e+09".
  same(html.escape(1700000128), "1700000128")
  same(html.escape(-2147483648), "-2147483648")
  same(html.escape(0.5), "0.5")
end)

case("urlencoded forms and links", function()
  local p = cgi.parse_urlencoded("a=1&uid=3&uid=4&name=Bj%C3%B6rn+%C3%85&empty=&flag&%3Cx%3E=%26")
  same(p, { a = { "1" }, uid = { "3", "4" }, name = { "Björn Å" }, empty = { "" }, flag = { "" }, ["<x>"] = { "&" } })
  same(cgi.first(p, "uid"), "3")
  same(#cgi.all(p, "missing"), 0)
  same(cgi.link("book.lua", { { "book", 3 }, { "skip", nil }, { "q", "a b&c" } }), "book.lua?book=3&q=a%20b%26c")
  same(cgi.link("entry.lua", { { "uid", 12345678 } }), "entry.lua?uid=12345678", "a uid a float Lua writes 1.234568e+07")
end)

case("SHA-256 and HMAC-SHA-256 test vectors", function()
  local function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
  same(hex(sha256.digest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
  same(hex(sha256.digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
  -- 56 bytes: the padding needs a second block.
  same(hex(sha256.digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")
  same(sha256.hmac_hex("Jefe", "what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")
  -- A key longer than a block is hashed first.
  same(sha256.hmac_hex(string.rep("\170", 131), "Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54")
end)

case("integers", function()
  local rows = {
    { " 42 ", 0, 99, 42 }, { "-7", -10, 10, -7 }, { "+3", 0, 9, 3 },
    { "abc", 0, 99, nil, 'The value "abc" is not a number: enter a whole number from 0 to 99.' },
    { "1.5", 0, 99, nil, "is not a number" }, { "", 0, 99, nil, "is not a number" },
    { "0x10", 0, 99, nil, "is not a number" }, { "100", 0, 99, nil, "The value 100 is out of range" },
    { "99999999999999999999", 0, 99, nil, "is not a number" },
  }
  for _, row in ipairs(rows) do
    local value, message = validate.integer(row[1], "The value", { row[2], row[3] })
    same(value, row[4], "integer(" .. row[1] .. ")")
    if row[5] then assert(message and message:find(row[5], 1, true), tostring(message)) end
  end
  same(validate.optional_integer("  ", "x", "quickdial"), nil)
  same(select(2, validate.integer("100", "The quickdial", "quickdial")),
       "The quickdial 100 is out of range: enter a whole number from 0 to 99.")
end)

case("text fields", function()
  local rows = {
    { "  Ada  ", "type", false, "Ada" }, { "Björn", "type", false, "Björn" }, { "", "type", false, "" },
    { "", "type", true, nil, "is empty" }, { "a\tb", "type", false, nil, "control character U+0009" },
    { "a\27[2Jb", "name", false, nil, "control character U+001B" },
    { "\255abc", "type", false, nil, "not UTF-8" }, { "\192\175", "type", false, nil, "not UTF-8" },
    { "\237\160\128", "type", false, nil, "not UTF-8" }, { "\244\144\128\128", "type", false, nil, "not UTF-8" },
    { "\240\159\152\128", "type", false, "\240\159\152\128" },
    { string.rep("a", 33), "type", false, nil, "too long (33 bytes)" },
    { "home phone", "vanity", false, nil, "letters and digits only" },
    { "ada at example", "email", false, nil, "is not an e-mail address" },
  }
  for i, row in ipairs(rows) do
    local value, message = validate.text(row[1], "The name", row[2], row[3])
    same(value, row[4], "text row " .. i)
    if row[5] then assert(message and message:find(row[5], 1, true), tostring(message)) end
  end
end)

-- A sent edit form as the browser sends it.
local function form(fields)
  local params = {}
  for k, v in pairs(fields) do params[k] = { v } end
  return params
end

case("an edited form becomes the entry table that write_entry takes", function()
  local model, errors = entry_form.from_form(form({
    name = " Ada ", category = "", ringtone = "4", image = "", video_url = "", opener_key = "#9",
    n_rows = "3",
    n1_id = "1", n1_number = "+49 1", n1_type = "", n1_code = "5", n1_vanity = "", n1_prio = "",
    n2_id = "2", n2_number = "+49 2", n2_type = "work", n2_remove = "on",
    n3_id = "", n3_number = "+49 3", n3_type = "mobile", n3_code = "", n3_vanity = "ADA", n3_prio = "2",
    e_rows = "2", e1_id = "1", e1_email = "ada@example.org", e1_type = "",
    e2_id = "", e2_email = "", e2_type = "",
  }))
  same(#errors, 0)
  local entry = entry_form.to_entry(model, { uid = 7 })
  same(entry, {
    uid = 7, name = "Ada", category = 0, ringtoneidx = 4,
    -- The removed row is left out (write_entry then deletes it); an empty
    -- type goes as "" so that the stored one is removed.
    numbers = { { id = 1, number = "+49 1", type = "", code = 5 },
                { number = "+49 3", type = "mobile", vanity = "ADA", prio = 2 } },
    emails = { { id = 1, email = "ada@example.org" } },
    doorphone = { { video_url = "", door_opener_key = "#9" } },
  })
end)

case("a form of a new entry without intercom settings", function()
  local model = entry_form.from_form(form({ name = "New", n_rows = "1", n1_number = "", e_rows = "0" }))
  local entry = entry_form.to_entry(model, nil)
  same(entry, { name = "New", category = 0, numbers = {}, emails = {} })
end)

case("bad values give one message each and no entry", function()
  local model, errors = entry_form.from_form(form({
    name = "", category = "x", ringtone = "", n_rows = "2",
    n1_id = "1", n1_number = "", n1_code = "100",
    n2_id = "", n2_number = "", n2_type = "home",
    e_rows = "1", e1_id = "", e1_email = "ada at example",
  }))
  local entry
  entry, errors = entry_form.to_entry(model, { uid = 1 }, errors)
  same(entry, nil)
  local fields = {}
  for _, e in ipairs(errors) do fields[#fields + 1] = e.field end
  same(fields, { "name", "category", "n1_number", "n1_code", "n2_number", "e1_email" })
end)

case("the row count of a form is checked", function()
  local _, errors = entry_form.from_form(form({ n_rows = "many", e_rows = "999" }))
  same(#errors, 2)
end)

case("the more button adds an empty row", function()
  local model, _, more = entry_form.from_form(form({ n_rows = "1", n1_number = "1", e_rows = "0", more = "number" }))
  same(more, true)
  same(#model.numbers, 2)
end)

case("a read entry makes a form model with one empty row each", function()
  local model = entry_form.from_entry({
    idx = 0, name = "Ada", category = 2, ringetoneidx = 3, uid = 9,
    numbers = { { number = "1", type = "home", code = 4, id = 1 } },
    doorphone = { { video_url = "rtsp://x" } },
  })
  same(model.ringtone, "3")
  same(model.video_url, "rtsp://x")
  same(model.opener_key, "")
  same(model.numbers[1], { id = "1", number = "1", type = "home", code = "4", vanity = "", prio = "" })
  same(#model.numbers, 2)
  same(#model.emails, 1)
end)

-- The forms' tokens need the server's secret; these tests only read the HTML.
require("pbweb.token").for_form = function(name) return "token-of-" .. name end

case("a new entry's form starts with three empty number rows", function()
  local model = entry_form.from_entry({})
  same(#model.numbers, 3)
  same(#model.emails, 1)
  local html_text = entry_form.render(model, { action = "edit.lua", form = "new-entry", cancel = "book.lua" })
  same(select(2, html_text:gsub('name="more" value="[a-z]+" formnovalidate', "")), 2)
end)

case("the error summary links each field in error and takes the focus", function()
  local model, errors = entry_form.from_form(form({ name = "", n_rows = "x", e_rows = "0" }))
  entry_form.to_entry(model, nil, errors)
  local text = entry_form.render(model, { action = "edit.lua", form = "new-entry", cancel = "book.lua", errors = errors })
  local summary = text:match('<div class="msg error" id="errors"[^>]*autofocus[^>]*>(.-)</div>')
  assert(summary, text)
  -- The row count is a hidden field: its message has no link.
  assert(summary:find('<li>The row count &quot;x&quot; is not a number', 1, true), summary)
  assert(summary:find('<li><a href="#name">The name is empty', 1, true), summary)
end)

case("numbers become tel: links without their separators", function()
  local rows = {
    { "+49 (0)30 1234-56", '<a class="number" href="tel:+4930123456">+49 (0)30 1234-56</a>' },
    { "(030) 1234 56", '<a class="number" href="tel:030123456">(030) 1234 56</a>' },
    { "**610", '<a class="number" href="tel:**610">**610</a>' },
    { "*31#0815", '<a class="number" href="tel:*31%230815">*31#0815</a>' },
    { "100@hdtest.invalid", '<span class="number">100@hdtest.invalid</span>' },
    { "0800 <b>", '<span class="number">0800 &lt;b&gt;</span>' },
  }
  for _, row in ipairs(rows) do same(html.phone_number(row[1]), row[2], row[1]) end
end)

case("the list a page came from is taken only as a book page or the search of every book", function()
  local function link_of(query) local list = back.from(cgi.parse_urlencoded(query)); return list and back.link(list) end
  same(link_of("list=3&sort=modified&size=50&page=2&q=ada"), "book.lua?book=3&sort=modified&size=50&page=2&q=ada")
  same(link_of("list=all&q=x%20y&page=4"), "search.lua?sort=name&size=20&page=4&q=x%20y")
  -- A view value that does not fit falls back to its default.
  same(link_of("list=3&sort=http://x&size=7&page=-1"), "book.lua?book=3&sort=name&size=20&page=1")
  same(link_of("list=256"), nil)
  same(link_of("list=//evil.example/"), nil)
  same(link_of("book=3"), nil)
end)

-- A fake module over books of stored entries (tests/core/fake_module.lua),
-- with the read by unique id that the search's result pages use.
local function fake_pb(books)
  local pb = fake_module.new(books)
  function pb.read_entry_by_uid(uid, book)
    for index, stored in ipairs(books[book] or {}) do
      if stored.uid == uid then return { uid = uid, idx = index - 1, name = stored.name } end
    end
    return {}
  end
  return pb
end

local SEARCHED = {
  { name = "ECHO Upper", numbers = { "+49 30 1234" }, uid = 1, time = 50 },
  { name = "Ångström", numbers = { "+46 8 555 0101" }, uid = 2, time = 40 },
  { name = "echo lower", numbers = { "030 555 0199" }, uid = 3, time = 60 },
  { name = "ångström", uid = 4, time = 10 },
  { numbers = { "(089) 4711-0815" }, uid = 5, time = 30 },
  { name = "Echo", numbers = { "555" }, uid = 6, time = 20 },
}

local function found_uids(pb, book, text, sort, normalise)
  local index = book_index.build(pb, book, normalise)
  local hits = search.matches(index, search.query(text, normalise))
  local by_position = {}
  for k in pairs(hits) do by_position[#by_position + 1] = k end
  table.sort(by_position)
  local uids = {}
  for i, k in ipairs(by_position) do uids[i] = (book_index.record(index, k)) end
  if sort then
    local list = search_list.find(pb, { { id = book } }, text, sort)
    uids = {}
    for i, row in ipairs(search_list.read(pb, list)) do uids[i] = row.entry.uid end
  end
  return uids
end

case("a search matches a part of a name, ASCII letters in any case, other bytes exactly", function()
  local pb = fake_pb({ [4] = SEARCHED })
  local rows = {
    -- search text, the unique ids found in name order
    { "echo", { 6, 3, 1 } }, { "ECHO", { 6, 3, 1 } }, { "ho up", { 1 } },
    { "Ångström", { 2 } }, { "ångström", { 4 } }, { "ÅNGSTRÖM", {} }, { "ngstr", { 2, 4 } },
    { "nobody", {} },
  }
  for _, row in ipairs(rows) do same(found_uids(pb, 4, row[1]), row[2], row[1]) end
end)

case("a number-like search matches the digits of a number, whatever the separators", function()
  local pb = fake_pb({ [4] = SEARCHED })
  local rows = {
    { "555", { 6, 3, 2 } }, { "555 01", { 3, 2 } }, { "(030) 555-0199", { 3 } }, { "089/4711 0815", { 5 } },
    { "+49 30", { 1 } }, { "4930", { 1 } },
    -- Digits inside a name are a name match; letters make it no number.
    { "555a", {} },
  }
  for _, row in ipairs(rows) do same(found_uids(pb, 4, row[1]), row[2], row[1]) end
end)

case("with a normaliser a number matches in its normalised form too", function()
  local pb = fake_pb({ [4] = SEARCHED })
  -- A stand-in normaliser of country 49: a leading 0 becomes +49.
  local function normalise(text)
    local digits = text:gsub("[^%d+]", "")
    if digits:find("^0[1-9]") then return "+49" .. digits:sub(2) end
    if digits:find("^%+") then return digits end
    return nil
  end
  same(found_uids(pb, 4, "030 1234", nil, normalise), { 1 })
  same(found_uids(pb, 4, "+49 30 555 0199", nil, normalise), { 3 })
  same(found_uids(pb, 4, "030 1234"), {})
end)

case("search results come in name order or in modification-time order", function()
  local pb = fake_pb({ [4] = SEARCHED })
  same(found_uids(pb, 4, "e", "name"), { 6, 3, 1 })
  same(found_uids(pb, 4, "e", "modified"), { 3, 1, 6 })
  same(found_uids(pb, 4, "5", "modified"), { 3, 2, 5, 6 })
  local rows = search_list.read(pb, search_list.find(pb, { { id = 4 } }, "ngstr", "name"))
  same(#rows, 2)
  same(rows[1].entry.name, "Ångström")
  same(rows[2].book, 4)
end)

case("the search of several books orders by name across them", function()
  local pb = fake_pb({ [1] = { { name = "b two", uid = 1 }, { name = "a one", uid = 2 } },
                       [2] = { { name = "B one", uid = 7 }, { uid = 8, numbers = { "1" } } },
                       [255] = { { name = "a zero", uid = 3 } } })
  local found = search_list.find(pb, { { id = 1 }, { id = 2 }, { id = 255 } }, "o", "name")
  local order = {}
  for i, row in ipairs(search_list.read(pb, found)) do order[i] = row.book .. ":" .. row.entry.uid end
  same(order, { "1:2", "255:3", "2:7", "1:1" })
end)

-- A scratch folder for a test of files, removed afterwards.
local function with_folder(test)
  local folder = os.tmpname()
  os.remove(folder)
  assert(os.execute("mkdir " .. folder) == 0)
  local ok, err = pcall(test, folder)
  os.execute("rm -rf " .. folder)
  assert(ok, err)
end

case("a kept index is used only while its book has not changed since it was made", function()
  local saved_folder = book_index.folder
  with_folder(function(folder)
    book_index.folder = function() return folder end
    local entries = { { name = "Ada", uid = 1 } }
    local pb = fake_pb({ [3] = entries })
    local function names_of(index) return index.names end
    local function reads() return pb.calls.read_book or 0 end
    same(names_of(book_index.of_book(pb, 3, 100)), "ada\n")
    same(reads(), 1)
    entries[2] = { name = "Bob", uid = 2 }
    -- The same modification time: the kept index, without a read.
    same(names_of(book_index.of_book(pb, 3, 100)), "ada\n")
    same(reads(), 1)
    -- Another modification time, or other number settings: made again.
    same(names_of(book_index.of_book(pb, 3, 101)), "ada\nbob\n")
    same(reads(), 2)
    same(names_of(book_index.of_book(pb, 3, 101, nil, "country=49")), "ada\nbob\n")
    same(reads(), 3)
    -- An index made in the second of the book's change is not kept for
    -- later: a change later in that second would not change the time.
    local now = os.time()
    book_index.of_book(pb, 3, now + 5)
    book_index.of_book(pb, 3, now + 5)
    same(reads(), 5)
    -- A damaged file is made again.
    book_index.of_book(pb, 3, 200)
    local path = folder .. "/book-3.index"
    local file = assert(io.open(path, "rb"))
    local text = file:read("*a")
    file:close()
    file = assert(io.open(path, "wb"))
    file:write(text:sub(1, -5))
    file:close()
    same(names_of(book_index.of_book(pb, 3, 200)), "ada\nbob\n")
    same(reads(), 7)
    -- A sorted read that fails gives no entries: that index is not kept.
    local read_book = pb.read_book
    pb.read_book = function() return {} end
    same(book_index.of_book(pb, 3, 300).count, 0)
    pb.read_book = read_book
    same(names_of(book_index.of_book(pb, 3, 300)), "ada\nbob\n")
    -- Book 255 has no time and is never kept.
    local internal_reads = pb.calls.read_internal_numbers_book
    book_index.of_book(pb, 255, nil)
    book_index.of_book(pb, 255, nil)
    same(pb.calls.read_internal_numbers_book - internal_reads, 2)
  end)
  book_index.folder = saved_folder
end)

-- A book of 40 entries in name order, newest in another order, and a book
-- 255 of three, for the book page's rows.
local function page_books()
  local main = {}
  for i = 1, 40 do main[i] = { name = string.format("n%02d", i), uid = 100 + i, numbers = { tostring(i) }, time = (i * 7) % 13 } end
  return { [3] = main, [255] = { { name = "n05x", uid = 1, numbers = { "601" }, time = 6 },
                                 { name = "n30x", uid = 2, numbers = { "602" }, time = 12 },
                                 { name = "zz", uid = 3, numbers = { "603" }, time = 0 } } }
end

-- "name/book" of the rows of every view of a book page that an index
-- serves, as the page shows them and as the module's reads give them.
local function page_views(pb, modified)
  local shown, truth = {}, {}
  for _, sort in ipairs({ "name", "modified" }) do
    for _, internal in ipairs({ false, true }) do
      for _, page in ipairs({ 1, 3, 5 }) do
        local view = { sort = sort, internal = internal, size = 10, page = page }
        local rows, shown_page = require("pbweb.rows").page(pb, 3, view, modified)
        local expected = require("pbcore.views").read(pb, { book = 3, sort = sort, merged = internal, size = 10,
                                                            offset = (shown_page - 1) * 10, count = false }).rows
        for i, row in ipairs(rows) do shown[#shown + 1] = row.entry.name .. "/" .. row.book .. "/" .. i end
        for i, row in ipairs(expected) do truth[#truth + 1] = row.entry.name .. "/" .. row.book .. "/" .. i end
      end
    end
  end
  return shown, truth
end

case("book pages read through a kept index show what the module's reads show, whatever became of the index", function()
  local saved_folder = book_index.folder
  with_folder(function(folder)
    local path = folder .. "/book-3.index"
    local function rewrite(change)
      local file = assert(io.open(path, "rb"))
      local text = file:read("*a")
      file:close()
      file = assert(io.open(path, "wb"))
      file:write(change(text))
      file:close()
    end
    -- Times far enough apart to differ where numbers are single floats
    -- (present-day times then come in steps of 128 seconds).
    local long_ago = os.time() - 100000
    local cases = {
      -- what happens between making the index and showing the page
      { "nothing: the kept index serves the page", function() end },
      { "an entry changed and the book's time with it",
        function(books) books[3][7].time = 20 return long_ago + 1000 end },
      { "the index file is cut short", function() rewrite(function(t) return t:sub(1, -9) end) end },
      { "the index file's order is overwritten", function()
          rewrite(function(t) local at = t:find("\n      1\n") or #t - 200 return t:sub(1, at) .. ("x"):rep(16) .. t:sub(at + 17) end)
        end },
      { "the index file holds another file", function() rewrite(function() return "not an index\n" end) end },
      -- A change the book's time does not show (as when the index was made
      -- in the second of it): the unique ids of the rows shown no longer
      -- match, and the pages give way to the module's reads.
      { "entries replaced under the same time", function(books)
          for i = 1, 40 do books[3][i] = { name = string.format("r%02d", i), uid = 900 + i, time = (i * 5) % 11 } end
        end },
      { "an internal number added", function(books)
          table.insert(books[255], 1, { name = "n20x", uid = 4, numbers = { "604" }, time = 9 })
        end },
      { "the folder is gone", function() os.execute("rm -rf " .. folder) end },
    }
    for _, c in ipairs(cases) do
      os.execute("mkdir -p " .. folder)
      os.remove(path)
      book_index.folder = function() return folder end
      local books = page_books()
      local pb = fake_pb(books)
      book_index.of_book(pb, 3, long_ago, book_index.normaliser())
      local modified = c[2](books) or long_ago
      local shown, truth = page_views(pb, modified)
      same(shown, truth, c[1])
    end
    -- Unchanged, the pages by modification time read no book through the
    -- module's sorted read (book 255 alone, merged).
    os.execute("mkdir -p " .. folder)
    local pb = fake_pb(page_books())
    book_index.of_book(pb, 3, long_ago, book_index.normaliser())
    pb.calls = {}
    for _, internal in ipairs({ false, true }) do
      require("pbweb.rows").page(pb, 3, { sort = "modified", internal = internal, size = 10, page = 3 }, long_ago)
    end
    same(pb.calls.read_book, nil, "the pages read no book through the module")
    same(pb.calls.read_internal_numbers_book, 1)
    -- In the second of the book's change a page makes no index (it could
    -- not be kept) and reads through the module; without the folder too.
    local now = os.time()
    os.remove(path)
    pb = fake_pb(page_books())
    local shown, truth = page_views(pb, now + 1)
    same(shown, truth, "in the second of the change")
    same(io.open(path, "rb"), nil, "no index made in the second of the change")
    book_index.folder = function() return nil end
    shown, truth = page_views(pb, long_ago)
    same(shown, truth, "without a folder")
  end)
  book_index.folder = saved_folder
end)

case("a multipart form gives its fields and its file, and a malformed one a message", function()
  same(multipart.boundary('multipart/form-data; boundary=----abc'), "----abc")
  same(multipart.boundary('multipart/form-data; charset=utf-8; BOUNDARY="x y"'), "x y")
  same(multipart.boundary("multipart/form-data"), nil)
  same(multipart.boundary("multipart/form-data; boundary=" .. string.rep("b", 71)), nil)
  local body = table.concat({
    "--XyZ", 'Content-Disposition: form-data; name="token"', "", "t1",
    "--XyZ", 'Content-Disposition: form-data; name="file"; filename="a b.vcf"', "Content-Type: text/vcard", "",
    "BEGIN:VCARD\r\nFN:Ada\r\n--XyZnot the end\r\nEND:VCARD\r\n",
    "--XyZ", 'content-disposition: form-data; name="uid"', "", "3",
    "--XyZ", 'Content-Disposition: form-data; name="uid"', "", "4",
    "--XyZ--", "" }, "\r\n")
  local fields, files = multipart.parse(body, "XyZ")
  same(fields, { token = { "t1" }, uid = { "3", "4" } })
  same(files, { file = { filename = "a b.vcf", type = "text/vcard",
                         data = "BEGIN:VCARD\r\nFN:Ada\r\n--XyZnot the end\r\nEND:VCARD\r\n" } })
  local malformed = {
    { "no delimiter at all", "the form's body has no parts" },
    { "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n", "has no end of its headers" },
    { "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue without an end", "has no end" },
    { "--XyZgarbage", "does not start as it should" },
  }
  for _, row in ipairs(malformed) do
    local parsed, message = multipart.parse(row[1], "XyZ")
    same(parsed, nil, row[1])
    assert(message:find(row[2], 1, true), message)
  end
end)

case("an upload waits for its confirmation, one per session, under its own id", function()
  local current = require "pbweb.current"
  local pending = require "pbweb.pending_import"
  local saved_folder, saved_session = pending.folder, current.session
  with_folder(function(folder)
    pending.folder = function() return folder end
    current.session = { key = "session one" }
    local upload = { book = 3, format = "vcard", filename = "100% mine.vcf", data = "BEGIN:VCARD\r\n\0\255" }
    local first = assert(pending.keep(upload))
    same(pending.take(first), upload)
    same(pending.take("00" .. first), nil)
    same(pending.take("not hex"), nil)
    -- Another session has its own upload and cannot take this one.
    current.session = { key = "session two" }
    same(pending.take(first), nil)
    current.session = { key = "session one" }
    -- A new upload of the session replaces the one before.
    local second = assert(pending.keep({ book = 4, format = "csv", filename = "b.csv", data = "Name\r\nAda\r\n" }))
    assert(second ~= first)
    same(pending.take(first), nil)
    same(pending.take(second).book, 4)
    pending.drop()
    same(pending.take(second), nil)
  end)
  pending.folder, current.session = saved_folder, saved_session
end)

print(string.format("%d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
