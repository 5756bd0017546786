-- Tests of the pages' shared Lua helper without a server: escaping, form
-- parsing, value checks, the HMAC behind the form tokens and the entry
-- table that the edit form makes.
--   LUA_PATH="web/lib/?.lua;;" lua5.1 tests/web/helpers_test.lua
local cgi = require "pbweb.cgi"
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
end)

case("urlencoded forms and links", function()
  local p = cgi.parse_urlencoded("a=1&uid=3&uid=4&name=Bj%C3%B6rn+%C3%85&empty=&flag&%3Cx%3E=%26")
  same(p, { a = { "1" }, uid = { "3", "4" }, name = { "Björn Å" }, empty = { "" }, flag = { "" }, ["<x>"] = { "&" } })
  same(cgi.first(p, "uid"), "3")
  same(#cgi.all(p, "missing"), 0)
  same(cgi.link("book.lua", { { "book", 3 }, { "skip", nil }, { "q", "a b&c" } }), "book.lua?book=3&q=a%20b%26c")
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

print(string.format("%d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
