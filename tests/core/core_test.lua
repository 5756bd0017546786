-- The core's rules with plain values, under each stock interpreter:
--   LUA_PATH="core/?.lua;tests/core/?.lua;;" lua5.1 tests/core/core_test.lua
local check = require "check"
local fields = require "pbcore.fields"
local order = require "pbcore.order"
local results = require "pbcore.results"
local text = require "pbcore.text"
local case, same, mentions = check.case, check.same, check.mentions

case("UTF-8: well-formed texts pass, every kind of malformed sequence is found at its first byte", function()
  local cases = {
    {"", nil}, {"plain", nil}, {"Björn Å", nil}, {"\226\130\172", nil}, {"\240\159\152\128", nil},
    {"\244\143\191\191", nil},            -- U+10FFFF
    {"a\128", 2},                          -- a lone continuation byte
    {"\192\175", 1}, {"\193\191", 1},      -- overlong two-byte forms
    {"\224\128\175", 1},                   -- overlong three-byte form
    {"\240\128\128\175", 1},               -- overlong four-byte form
    {"\237\160\128", 1},                   -- a surrogate
    {"\244\144\128\128", 1},               -- above U+10FFFF
    {"ab\226\130", 3},                     -- cut at the end
    {"\255", 1}, {"x\245\128\128\128", 2},
  }
  for _, c in ipairs(cases) do same(text.utf8_fault(c[1]), c[2], string.format("%q", c[1])) end
  same(text.utf8_fault("\255ok\255", 2), 4)
end)

case("control characters: C0, DEL and C1 are found, other text is not", function()
  local cases = {
    {"A\1B", 2}, {"\0name", 1}, {"tab\there", 4}, {"line\n", 5}, {"esc\27[2J", 4}, {"del\127", 4},
    {"csi\194\155", 4}, {"\194\128", 1}, {"\194\160 no-break space", nil}, {"é ü €", nil}, {"", nil},
  }
  for _, c in ipairs(cases) do same(text.control_at(c[1]), c[2], string.format("%q", c[1])) end
end)

case("text problems name the input, the character and where it is", function()
  same(text.problem("Ada", "the name"), nil)
  local problem = text.problem("A\1B", "the name")
  mentions(problem, "the name"); mentions(problem, "U+0001"); mentions(problem, "byte 2")
  mentions(text.problem("x\0y", "numbers[1].number"), "U+0000")
  mentions(text.problem("\194\155", "t"), "U+009B")
  mentions(text.problem("\255", "the name"), "not UTF-8")
  mentions(text.problem("A\239\187\191B", "the name"), "U+FEFF")
  mentions(text.problem(5, "the name"), "not a text")
end)

case("escape writes control characters and malformed bytes visibly and keeps other text", function()
  local cases = {
    {"Björn", "Björn"}, {"", ""},
    {"\27]0;owned\7", "\\u001b]0;owned\\u0007"},
    {"a\27[2Jb", "a\\u001b[2Jb"},
    {"\194\155c", "\\u009bc"},
    {"x\255y\128", "x\\xffy\\x80"},
    {"\0", "\\u0000"},
  }
  for _, c in ipairs(cases) do
    same(text.escape(c[1]), c[2], string.format("%q", c[1]))
    same(text.control_at(text.escape(c[1])), nil)
  end
  -- Linear in the length: a long text of malformed bytes escapes at once.
  same(#text.escape(string.rep("\255", 200000)), 800000)
end)

-- A float Lua (the device's) holds whole numbers exactly only up to 2^24.
local float_numbers = 2 ^ 24 + 1 == 2 ^ 24

-- The largest number below a power of two that the interpreter holds
-- (2^32 - 1 with doubles, 2^32 - 256 with floats).
local function just_below(limit)
  local step = 1
  while limit - step == limit do step = step * 2 end
  return limit - step
end

case("integer ranges are the ones reading shows", function()
  local cases = {
    {"quickdial", 0, true}, {"quickdial", 99, true}, {"quickdial", 100, false}, {"quickdial", -1, false},
    {"quickdial", 150, false}, {"quickdial", 2.5, false}, {"quickdial", "5", false},
    {"priority", 1, true}, {"priority", 99, true}, {"priority", 0, false}, {"priority", 100, false},
    {"uid", just_below(2 ^ 32), true}, {"uid", -2147483648, true}, {"uid", 2 ^ 32, false},
    {"uid", just_below(-2 ^ 31), false},
    {"book", 255, true}, {"ordinary_book", 255, false}, {"book", -1, false},
    {"category", just_below(2 ^ 31), true}, {"category", 2 ^ 31, false},
    {"index", 0, true}, {"index", -1, false},
  }
  for _, c in ipairs(cases) do
    local problem = fields.integer_problem(c[2], c[1], c[1])
    same(problem == nil, c[3], c[1] .. " " .. tostring(c[2]))
  end
  mentions(fields.integer_problem(150, "quickdial", "numbers[1].code"), "from 0 to 99")
  -- The highest whole numbers are named exactly, also where the
  -- interpreter cannot hold them.
  mentions(fields.integer_problem(2 ^ 32, "uid", "uid"), "from -2147483648 to 4294967295")
  mentions(fields.integer_problem(2 ^ 31, "category", "category"), "from -2147483648 to 2147483647")
end)

case("decimal texts", function()
  local cases = {
    {"7", 7}, {" -12 ", -12}, {"+3", 3}, {"007", 7}, {"1.5", nil}, {"0x10", nil}, {"", nil},
    {"12a", nil}, {"1234567890123", nil}, {"16777216", 16777216}, {"-000", 0},
    -- Texts a float Lua cannot hold exactly are refused there, not read
    -- as another number.
    {"4294967295", not float_numbers and 4294967295 or nil},
    {"-16777217", not float_numbers and -16777217 or nil},
  }
  for _, c in ipairs(cases) do same(fields.parse_integer(c[1]), c[2], string.format("%q", c[1])) end
  same(fields.parse_integer(5), nil)
end)

case("kinds of text: length, vanity and e-mail shapes", function()
  local cases = {
    {"name", string.rep("a", 128), true}, {"name", string.rep("a", 129), false},
    {"vanity", "HOME", true}, {"vanity", "home1", true}, {"vanity", "HO ME", false}, {"vanity", "", true},
    {"email", "ada@example.org", true}, {"email", "ada", false}, {"email", "a@b@c", false},
    {"email", "a b@c", false}, {"type", "home\n", false}, {"book_name", "Work", true},
    {5, "abcde", true}, {5, "abcdef", false}, {5, "ab\1", false},
  }
  for _, c in ipairs(cases) do
    same(fields.text_problem(c[2], c[1], tostring(c[1])) == nil, c[3], c[1] .. " " .. string.format("%q", c[2]))
  end
  same(fields.vanity("taxi7"), "TAXI7")
end)

case("book names: empty, control characters and malformed text are refused", function()
  same(fields.book_name_problem("Work"), nil)
  for _, bad in ipairs({"", "\27]0;x\7", "A\0B", "\255"}) do
    if not fields.book_name_problem(bad) then error(string.format("%q passed", bad), 0) end
  end
end)

case("whole entries: writable ones pass, each fault is named by its field", function()
  local good = {
    name = "Ada", category = 1, ringtoneidx = 2, image = "http://example.org/a.png",
    numbers = {{number = "+1 555", type = "home", code = 0, vanity = "ADA", prio = 1, id = 3}, {number = "2"}},
    emails = {{email = "ada@example.org", type = "work"}},
    doorphone = {{video_url = "rtsp://door", door_opener_key = "#9"}},
  }
  same(fields.entry_problem(good, true), nil)
  -- A read entry handed back (with idx, uid, ringetoneidx and a view's book tag).
  same(fields.entry_problem({idx = 0, uid = 7, ringetoneidx = 0, book = 255, name = "X"}), nil)
  local faults = {
    {{name = "A\1B"}, "name"},
    {{name = "A\0B"}, "U+0000"},
    {{numbers = {{number = "1", code = 150}}}, "numbers[1].code"},
    {{numbers = {{number = "1", prio = 0}}}, "numbers[1].prio"},
    {{numbers = {{number = "1"}, {type = "home"}}}, "numbers[2].number is missing"},
    {{numbers = {{number = "1", colour = "red"}}}, "unknown field 'colour'"},
    {{numbers = {"1"}}, "numbers[1] is not a record"},
    {{numbers = {[2] = {number = "1"}}}, "numbers is not a list"},
    {{emails = {{email = "ada"}}}, "emails[1].email"},
    {{emails = {{email = "a@b", type = "x\27"}}}, "emails[1].type"},
    {{doorphone = {{}, {}}}, "more than 1 record"},
    {{doorphone = {{video_url = "\7"}}}, "doorphone[1].video_url"},
    {{category = 1.5}, "category"},
    {{ringtoneidx = "2"}, "ringtoneidx"},
    {"Ada", "not a record"},
  }
  for _, c in ipairs(faults) do mentions(fields.entry_problem(c[1]), c[2], c[2]) end
  mentions(fields.entry_problem({name = "Ada", colour = "red"}, true), "unknown field 'colour'")
  same(fields.entry_problem({name = "Ada", colour = "red"}), nil)
end)

case("a list of entries reports its first fault with its position", function()
  local list = {{name = "A"}, {name = "B"}, {name = "C\1"}, {name = "D\0"}}
  local at, problem = fields.entries_problem(list)
  same(at, 3); mentions(problem, "U+0001")
  same(fields.entries_problem({{name = "A"}}), nil)
end)

case("every result code has a meaning and what to do, unknown codes are named", function()
  local codes = {}
  for _, row in ipairs(results.TABLE) do
    codes[#codes + 1] = row[1]
    local meaning, action = results.describe(row[1])
    same(meaning, row[2])
    if row[1] ~= 0 and action == "" then error("no action for " .. row[1], 0) end
  end
  same(codes, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11})
  local meaning, action = results.describe(42)
  mentions(meaning, "phonebook store"); mentions(action, "store")
  same(results.is_known(9), false)
end)

case("names compare as the module sorts them", function()
  local cases = {
    {"a", "B", -1}, {"B", "a", 1}, {"ada", "ADA", 0}, {"Ab", "abc", -1},
    {"_x", "ax", -1},       -- '_' (95) before 'a' (97): letters fold to lower case
    {"Zed", "[x", 1},       -- 'z' (122) after '[' (91) once folded
    {"é", "z", 1},          -- bytes above 127 after ASCII
    {"x", nil, -1}, {nil, "x", 1}, {nil, nil, 0}, {"", "a", -1},
  }
  for _, c in ipairs(cases) do
    same(order.compare_names(c[1], c[2]), c[3], tostring(c[1]) .. " vs " .. tostring(c[2]))
  end
end)

case("rows by name: nameless last, ties main book first, then by index", function()
  local function row(name, book, idx) return {entry = {name = name, idx = idx}, book = book} end
  local rows = {row(nil, 0, 0), row("door", 255, 0), row("Door", 0, 1), row("Alan", 255, 3), row("door", 0, 0),
                row(nil, 255, 1)}
  table.sort(rows, order.by_name)
  local seen = {}
  for i, r in ipairs(rows) do seen[i] = tostring(r.entry.name) .. "/" .. r.book .. "/" .. r.entry.idx end
  same(seen, {"Alan/255/3", "door/0/0", "Door/0/1", "door/255/0", "nil/0/0", "nil/255/1"})
end)

case("merging two ordered lists: ties take the first list's row, the limit caps", function()
  local function less(a, b) return a.k < b.k end
  local a = {{k = 1, from = "a"}, {k = 3, from = "a"}, {k = 3, from = "a2"}}
  local b = {{k = 0, from = "b"}, {k = 3, from = "b"}, {k = 9, from = "b"}}
  local merged = order.merge(a, b, less)
  local from = {}
  for i, r in ipairs(merged) do from[i] = r.k .. r.from end
  same(from, {"0b", "1a", "3a", "3a2", "3b", "9b"})
  same(#order.merge(a, b, less, 2), 2)
  same(#order.merge({}, {}, less), 0)
  same(order.is_sorted(merged, less), true)
  local function rows_of(list)
    local rows = {}
    for i, item in ipairs(list) do rows[i] = {entry = {name = item[1], idx = item[3]}, book = item[2]} end
    return rows
  end
  local sorted_cases = {
    {{{"a", 0, 0}, {"B", 0, 1}, {"b", 0, 2}, {nil, 0, 3}, {nil, 0, 4}}, true},
    {{{"b", 0, 0}, {"A", 0, 1}}, false},
    {{{nil, 0, 0}, {"a", 0, 1}}, false},
    {{{"a", 0, 1}, {"A", 0, 0}}, false},
    {{{"a", 0, 0}, {"a", 255, 0}}, true},
    {{{"a", 255, 0}, {"a", 0, 0}}, false},
    {{}, true},
  }
  for i, c in ipairs(sorted_cases) do
    local rows = rows_of(c[1])
    same(order.is_sorted_by_name(rows), c[2], "sorted case " .. i)
    same(order.is_sorted(rows, order.by_name), c[2], "sorted case " .. i .. " by the general check")
  end
  same(order.is_sorted({{k = 2}, {k = 1}}, less), false)
end)

check.finish()
