-- The command-line client through the real module over the real store: each
-- command runs as a user would run it (the pbl launcher, a new process),
-- under the interpreter given as PBL_LUA.  Run in a private IPC namespace
-- over a new store (see CMakeLists.txt).
--   client_test.lua PBL CLIENT_DIR SOURCE_DIR
local pbl, client_dir, source_dir = arg[1], arg[2], arg[3]
package.path = client_dir .. "/?.lua;" .. source_dir .. "/core/?.lua;" .. source_dir .. "/tests/client/?.lua;" ..
               package.path
local json = require "pbclient.json"
local checks = require "checks"
local check = checks.check

-- Runs pbl with the words (pbl_runner); runner.prefix stands before the
-- command, for the checks that need a store of their own.
local runner = require("pbl_runner").new(pbl, check)
local run, run_json, read_all, quote = runner.run, runner.run_json, runner.read_all, runner.quote
local scratch = runner.scratch

local function expect_ok(what, ...)
  local status, out, err = run(...)
  check(status == 0, what .. ": exit status 0", "status " .. status .. "\n" .. out .. err)
  return out
end

-- The JSON encoder and decoder ---------------------------------------------
for _, case in ipairs({
  {'"a\\u00e9\\ud83d\\ude00\\n"', "a\195\169\240\159\152\128\n"},
  {'[1,-2,3.5,true,false,[],{}]', nil, '[1,-2,3.5,true,false,[],[]]'},
  {'{"b":{"c":[null]},"a":"\\u0001"}', nil, '{"a":"\\u0001","b":{"c":[null]}}'},
  -- Whole numbers past 2^31 (the device's "%d" stops at 2147483647).
  {'[3000000000,-2147483648]', nil, '[3000000000,-2147483648]'},
}) do
  local ok, value = pcall(json.decode, case[1])
  check(ok, "decode " .. case[1], value)
  if ok and case[2] then check(value == case[2], "decode " .. case[1], value) end
  if ok and case[3] then check(json.encode(value) == case[3], "encode " .. case[1], json.encode(value)) end
end
-- A whole number the interpreter cannot hold exactly is refused, not
-- read as another one (16777217 with float numbers).
local undecodable = {"[1,]", '{"a" 1}', '"\\ud800"', "1 2", "", '"tab\there"', '{"uid":12345678901234567890}'}
if 2 ^ 24 + 1 == 2 ^ 24 then undecodable[#undecodable + 1] = '[16777217]' end
for _, bad in ipairs(undecodable) do
  check(not pcall(json.decode, bad), "decode refuses " .. bad)
end

-- Numbers are shown with every digit: a float Lua's tostring writes the
-- uid 12345678 as 1.234568e+07.
do
  local written = {}
  local sink = {write = function(_, ...) for _, piece in ipairs({...}) do written[#written + 1] = piece end end}
  require("pbclient.output").new(false, sink, sink):table({{"uid", "uid"}}, {{uid = 12345678}, {uid = -2147483648}})
  local shown = table.concat(written)
  check(shown:find("\n12345678\n", 1, true) and shown:find("\n-2147483648\n", 1, true),
        "numbers in a table keep every digit", shown)
  local uid_line
  for _, line in ipairs(require("pbclient.entries").details({name = "Ada", uid = 12345678})) do
    if line[1] == "uid" then uid_line = line[2] end
  end
  check(uid_line == "12345678", "an entry's uid keeps every digit", tostring(uid_line))
end

-- A table's cells and lines: numbers on both sides of the short form for
-- small whole numbers show as pbcore.text.number writes them; every row
-- comes out once, in order, past the points where lines are written out
-- together, with no blanks at a line's end when its last cells are empty,
-- and text that is not plain ASCII is escaped and counted in characters.
do
  local core_text = require "pbcore.text"
  local numbers = {0, 7, -1, 9999999, -9999999, 10000000, -10000000, 16777216, 1700000000, 2 ^ 40, 1.5, -2.25,
                   1 / 0, -1 / 0}
  local negative_zero = -numbers[1]
  numbers[#numbers + 1] = negative_zero
  local rows = {}
  for i = 1, 2500 do
    local value = numbers[(i - 1) % #numbers + 1]
    rows[i] = {value = value, name = i % 2 == 0 and ("\195\169" .. i) or nil, tag = i % 3 == 0 and "t" or nil}
  end
  local written = {}
  local sink = {write = function(_, ...) for _, piece in ipairs({...}) do written[#written + 1] = piece end end}
  require("pbclient.output").new(false, sink, sink):table({{"V", "value"}, {"NAME", "name"}, {"T", "tag"}}, rows)
  local lines = {}
  for line in table.concat(written):gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
  check(#lines == #rows + 1, "a table of 2500 rows has 2501 lines", #lines)
  local width = #"\195\1692500"  -- the widest NAME cell (5 characters, one of them 2 bytes)
  for i, row in ipairs(rows) do
    local line = lines[i + 1] or ""
    local shown = core_text.number(row.value)
    local value, rest = line:match("^(%S+)%s*(.-)$")
    if value ~= shown or line:find(" $") or (row.name and rest:find(row.name, 1, true) ~= 1) or
       (row.tag and line:sub(-1) ~= "t") then
      check(false, "row " .. i .. " of a table", line .. " (value " .. shown .. ")")
      break
    end
    if row.tag and row.name then
      check(#line == #lines[1]:match("^V%s*") + width + 2 + 1, "row " .. i .. " is aligned", line)
    end
  end
end

-- Help --------------------------------------------------------------------
local commands = {"books", "select", "create-book", "rename-book", "delete-book", "list", "show",
                  "add", "edit", "delete", "copy", "move", "quickdials", "vanity-codes",
                  "free-quickdial", "export", "import", "import-vcard", "import-csv", "export-vcard",
                  "export-csv", "lookup", "number-settings", "feeds", "feed-key"}
local overview = expect_ok("pbl --help", "--help")
local version = expect_ok("pbl --version", "--version")
check(version:find("^pbl %(libphonebooklua%) %d+%.%d+"), "pbl --version names the version", version)
for _, name in ipairs(commands) do
  check(overview:find("\n  " .. name .. " ", 1, true), "--help lists " .. name)
  local status, out = run(name, "--help")
  check(status == 0 and out:find("usage: pbl " .. name, 1, true), name .. " --help", out)
end

-- Command-line mistakes give status 2 and the usage.
local usage_mistakes = {
  {{"nosuch"}, "unknown command"},
  {{"list", "--limit", "x"}, "whole number"},
  {{"list", "--by", "colour"}, "takes one of"},
  {{"show"}, "INDEX or --uid"},
  {{"copy", "1"}, "--to BOOK is required"},
  {{"add", "--number", "123,code=100"}, "code must be a whole number from 0 to 99"},
  {{"delete", "1", "--uid", "2"}, "one of INDEX"},
  {{"import", "f", "--book", "1", "--new-book", "x"}, "not both"},
  {{"delete", "--uid", "2147483648"}, "outside the 32-bit range"},
}
-- A float Lua (the device's) holds 16777217 as 16777216: the uid typed is
-- refused, not taken for another entry's.
if 2 ^ 24 + 1 == 2 ^ 24 then
  usage_mistakes[#usage_mistakes + 1] = {{"delete", "--uid", "16777217"}, "cannot hold it exactly"}
end
for _, case in ipairs(usage_mistakes) do
  local status, _, err = run(unpack(case[1]))
  check(status == 2 and err:find(case[2], 1, true),
        "usage error for " .. table.concat(case[1], " "), "status " .. status .. ": " .. err)
end

-- Books ------------------------------------------------------------------
local status, books = run_json("books")
check(status == 0 and #books == 1 and books[1].id == 0 and books[1].selected == true
      and books[1].entries == 0, "a new store lists book 0, selected and empty", json.encode(books))

local _, created = run_json("create-book", "Friends")
local friends = created[1] and created[1].id
check(friends == 1 and created[1].code == 0, "create-book gives book 1", json.encode(created))

-- Entries: add with every field, show, edit -------------------------------
local _, added = run_json("add", "--book", "1", "--name", "Grace Hopper",
  "--number", "+1 555 0100,type=home,code=2,vanity=home,prio=1",
  "--number", "+1 555 0199,type=mobile", "--email", "grace@example.org,type=work",
  "--category", "3", "--ringtone", "4", "--image", "http://example.org/grace.png",
  "--video-url", "rtsp://door.example/stream", "--opener-key", "#9")
local grace = added[1] or {}
check(grace.uid == 1 and grace.idx == 0 and grace.book == 1, "add reports the new entry", json.encode(grace))
check(grace.numbers and grace.numbers[1].vanity == "HOME" and grace.numbers[1].code == 2
      and grace.numbers[1].prio == 1 and grace.numbers[2].type == "mobile",
      "numbers with type, quickdial, vanity (in capitals) and prio", json.encode(grace.numbers))
check(grace.category == 3 and grace.ringetoneidx == 4 and grace.image == "http://example.org/grace.png"
      and grace.doorphone and grace.doorphone[1].door_opener_key == "#9"
      and grace.emails and grace.emails[1].type == "work",
      "category, ring tone, image, intercom and address", json.encode(grace))

for _, name in ipairs({"ada", "Émile Zola", "Bob"}) do
  expect_ok("add " .. name, "add", "--book", "1", "--name", name, "--number", "0" .. #name)
end

local _, shown = run_json("show", "--uid", "1", "--book", "1")
grace.idx, grace.code = nil, nil  -- a read by uid has no index; code is add's result
check(shown[1] and json.encode(shown[1]) == json.encode(grace), "show --uid gives what add reported",
      json.encode(shown[1]))
-- The store keeps the book in name order: ada, Bob, Grace Hopper, Émile Zola.
local _, by_index = run_json("show", "3", "--book", "1")
check(by_index[1] and by_index[1].name == "Émile Zola" and by_index[1].idx == 3, "show by index",
      json.encode(by_index[1]))

local _, edited = run_json("edit", "1", "--book", "1", "--name", "Grace B. Hopper",
  "--set-number", "1:type=,code=7", "--remove-number", "2", "--number", "+1 555 0142,type=work",
  "--no-intercom", "--no-image", "--set-email", "1:type=home")
local after = edited[1] or {}
check(after.name == "Grace B. Hopper" and after.uid == 1, "edit keeps the uid and sets the name",
      json.encode(after))
check(after.numbers and #after.numbers == 2 and after.numbers[1].type == nil and
      after.numbers[1].code == 7 and after.numbers[1].vanity == "HOME" and
      after.numbers[2].number == "+1 555 0142", "edit changes, removes and adds numbers",
      json.encode(after.numbers))
check(after.doorphone == nil and after.image == nil and after.ringetoneidx == 4 and after.category == 3
      and after.emails and after.emails[1].type == "home",
      "edit removes intercom and image and keeps ring tone and category", json.encode(after))

-- Listing -------------------------------------------------------------------
local function names(records)
  local list = {}
  for i, record in ipairs(records) do list[i] = record.name end
  return table.concat(list, ",")
end
for _, case in ipairs({
  -- By name as the module sorts: ASCII letters without case, other bytes
  -- (the UTF-8 of É) by value.
  {{"list", "--book", "1"}, "ada,Bob,Grace B. Hopper,Émile Zola"},
  {{"list", "--book", "1", "--limit", "2"}, "ada,Bob"},
  {{"list", "--book", "1", "--by", "store"}, "ada,Bob,Grace B. Hopper,Émile Zola"},
  {{"list", "--book", "1", "--by", "store", "--limit", "1"}, "ada"},
  {{"list", "--book", "1", "--by", "modified", "--limit", "1"}, nil},
}) do
  local _, records = run_json(unpack(case[1]))
  if case[2] then
    check(names(records) == case[2], table.concat(case[1], " "), names(records))
  else
    check(#records == 1, table.concat(case[1], " ") .. " gives one entry", names(records))
  end
end
local _, plain = run("list", "--book", "1")
local header, first = plain:match("^([^\n]*)\n([^\n]*)")
check(header and header:find("^IDX  UID  NAME") and first:find("^0    2    ada "),
      "aligned columns", plain)

-- The internal numbers book, merged: each row says its book.
expect_ok("add to book 255", "add", "--book", "255", "--name", "Reception", "--number", "**610")
local _, merged = run_json("list", "--book", "1", "--internal")
local books_of = {}
for _, record in ipairs(merged) do books_of[#books_of + 1] = record.name .. "@" .. record.book end
check(table.concat(books_of, ",") == "ada@1,Bob@1,Grace B. Hopper@1,Reception@255,Émile Zola@1",
      "list --internal merges book 255 by name and names each row's book", table.concat(books_of, ","))
check(merged[4] and merged[4].numbers[1].number == "**610", "book 255's numbers carry **")

-- Codes of the selected book ---------------------------------------------------
expect_ok("select 1", "select", "1")
local _, selected = run_json("select")
check(selected[1] and selected[1].selected == 1, "select shows the selected book")
local _, codes = run_json("quickdials")
check(#codes == 1 and codes[1].code == "7" and codes[1].used_by[1] == "Grace B. Hopper +1 555 0100",
      "quickdials", json.encode(codes))
local _, vanity = run_json("vanity-codes")
check(#vanity == 1 and vanity[1].digits == "4663", "vanity-codes as keypad digits", json.encode(vanity))
local _, free = run_json("free-quickdial")
check(free[1] and free[1].free_quickdial == 1, "free-quickdial", json.encode(free))

-- Export and import: the same file back, ring tone included ----------------------
local exported = scratch .. ".json"
expect_ok("export", "export", "--book", "1", "--output", exported)
local first_export = read_all(exported)
check(first_export:find('"ringtoneidx":4', 1, true), "the export carries the ring tone")
local _, imported = run_json("import", exported, "--new-book", "")
local copy = imported[1] and imported[1].book
check(copy == 2 and imported[1].imported == 4, "import into a new book", json.encode(imported))
local _, again = run("export", "--book", tostring(copy))
check(again == first_export, "the export of the imported book is the same file", again)

local broken = scratch .. ".broken"
for _, case in ipairs({
  {'{"format":"pbl-book 1","entries":[{"name":"x"},', "json:"},
  {'{"format":"other","entries":[]}', "not a book exported"},
  {'{"format":"pbl-book 1","entries":[{"name":"ok"},{"numbers":[{"number":"1","code":500}]}]}',
   "entry 2: numbers[1].code"},
  {'{"format":"pbl-book 1","entries":[{"colour":"red"}]}', "unknown field"},
}) do
  local file = io.open(broken, "wb")
  file:write(case[1])
  file:close()
  local status, _, err = run("import", broken, "--book", "2")
  check(status == 1 and err:find(case[2], 1, true), "import refuses " .. case[1], err)
end
local _, unchanged = run_json("books")
check(unchanged[3] and unchanged[3].entries == 4, "a refused import writes nothing", json.encode(unchanged))

-- vCards ----------------------------------------------------------------------
local _, cards = run_json("import-vcard", source_dir .. "/examples/contacts.vcf", "--new-book", "Cards")
local notes = 0
for _, record in ipairs(cards) do if record.note then notes = notes + 1 end end
local done = cards[#cards] or {}
check(done.imported == 4 and notes == 1, "import-vcard imports 4 cards (one of 2.1) and notes the data: photo",
      json.encode(cards))
local _, listed = run_json("list", "--book", tostring(done.book))
check(names(listed) == "Ada Lovelace,Marie Curie,Old Card,Søren Kierkegaard", "vCard names (UTF-8)",
      names(listed))
local ada, soren = listed[1] or {}, listed[4] or {}
check(ada.image == "http://example.org/photos/ada.jpg" and ada.numbers[1].type == "work" and
      ada.numbers[1].prio == 1 and ada.numbers[2].type == "mobile" and ada.emails[1].type == "home",
      "vCard 3.0: folded photo URI, TEL types, PREF, EMAIL", json.encode(ada))
check(soren.numbers[1].number == "+45-3312-3456" and soren.numbers[1].prio == 2 and soren.image == nil,
      "vCard 4.0: tel: URI, PREF=2, data: photo left out", json.encode(soren))

-- Text that is not UTF-8 in a 3.0 card that names no charset is refused
-- (the store cannot keep it), and nothing is written.
local latin1 = scratch .. ".vcf"
local file = io.open(latin1, "wb")
file:write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ren\233\r\nTEL:1\r\nEND:VCARD\r\n")
file:close()
local status_latin1, _, latin1_err = run("import-vcard", latin1, "--book", "2")
check(status_latin1 == 1 and latin1_err:find("not UTF-8", 1, true), "a Latin-1 vCard is refused", latin1_err)
local status_name, _, name_err = run("add", "--book", "2", "--name", "Ren\233")
check(status_name == 1 and name_err:find("not UTF-8", 1, true), "a Latin-1 name is refused", name_err)

-- Deleting, copying, moving ---------------------------------------------------
local status_copy = run("copy", "1", "2", "--to", "0", "--from", "1")
local status_move = run("move", "3", "--to", "0", "--from", "1")
local _, zero = run_json("list", "--book", "0", "--by", "store")
check(status_copy == 0 and status_move == 0 and names(zero) == "ada,Grace B. Hopper,Émile Zola",
      "copy and move into book 0", names(zero))
local _, one = run_json("list", "--book", "1", "--by", "store")
check(names(one) == "ada,Bob,Grace B. Hopper", "move took the entry out of book 1", names(one))

local status_failed, failed = run_json("delete", "--uids", "1,99", "--book", "0")
local last = failed[#failed] or {}
check(status_failed == 1 and last.code == 1 and last.meaning and last.action,
      "a failing delete gives code, meaning, what to do and status 1", json.encode(failed))
local _, rest = run_json("list", "--book", "0", "--by", "store")
check(names(rest) == "ada,Émile Zola", "the uids before the failure were deleted", names(rest))
local status_plain, _, err = run("delete", "7", "--book", "0")
check(status_plain == 1 and err:find("failed with result 1: no such book", 1, true) and
      err:find("what to do:", 1, true), "a failing delete for people", err)
expect_ok("delete by index", "delete", "0", "--book", "0")
expect_ok("delete by uid", "delete", "--uid", "3", "--book", "0")
local _, empty = run_json("list", "--book", "0")
check(#empty == 0, "book 0 is empty again", names(empty))

-- Books again -------------------------------------------------------------------
expect_ok("rename-book", "rename-book", "2", "Copy of friends")
local status_zero, _, zero_err = run("delete-book", "0")
check(status_zero == 1 and zero_err:find("was not deleted", 1, true), "book 0 is not deleted", zero_err)
local status_sel, deleted_out = run("delete-book", "1")
-- The store selects book 0 when the selected book goes: nothing dangles.
check(status_sel == 0 and deleted_out:find("deleted book 1", 1, true) and
      not deleted_out:find("the selection still names it", 1, true),
      "deleting the selected book leaves book 0 selected", deleted_out)
local _, final = run_json("books")
check(#final == 3 and final[2].name == "Copy of friends", "books after the changes", json.encode(final))
local status_missing, _, missing_err = run("list", "--book", "1")
check(status_missing == 1 and missing_err:find("there is no book 1", 1, true), "a missing book", missing_err)

-- Hostile input ---------------------------------------------------------
-- Control characters are refused in every text the client writes, with a
-- message about the input and nothing written.
local function book_count()
  local _, listed = run_json("books")
  return #listed
end
local function entry_count(book)
  local _, listed = run_json("list", "--book", book)
  return #listed
end
local books_before, entries_before = book_count(), entry_count("2")
for _, case in ipairs({
  {"add", "--book", "2", "--name", "A\1B"},
  {"add", "--book", "2", "--name", "Ada", "--number", "1,type=home\27[2J"},
  {"add", "--book", "2", "--name", "Ada", "--email", "a@b,type=\194\155"},
  {"edit", "4", "--book", "2", "--name", "A\127"},
  {"create-book", "\27]0;owned\7"},
  {"rename-book", "2", "Evil\27[2J"},
  {"import-vcard", source_dir .. "/examples/contacts.vcf", "--new-book", "Tab\tbed"},
}) do
  local status, out, err = run(unpack(case))
  local what = table.concat(case, " "):gsub("%c", "?")
  check(status ~= 0 and (err .. out):find("control character", 1, true), "refused: " .. what, err .. out)
  check(not (err .. out):find("pbstore check", 1, true), "no store advice for bad input: " .. what, err)
  check(not (err .. out):find("[\1-\8\11-\31\127]"), "the message shows no control character: " .. what, err)
end
check(book_count() == books_before and entry_count("2") == entries_before, "refused input wrote nothing")
-- A command line's own words are not echoed raw either.
for _, words in ipairs({{"\27]0;x\7"}, {"list", "--by", "\27[2J"}}) do
  local status, out, err = run(unpack(words))
  check(status == 2 and not (out .. err):find("[\1-\8\11-\31\127]") and err:find("\\u001b", 1, true),
        "a usage error shows the words escaped", err)
end

-- Imports: one bad entry among good ones writes nothing, and --new-book
-- leaves no book behind; a name with NUL (\u0000) is refused.
local function write_file(path, content)
  local handle = io.open(path, "wb")
  handle:write(content)
  handle:close()
end
local hostile = scratch .. ".hostile"
for _, case in ipairs({
  {"import", '{"format":"pbl-book 1","entries":[{"name":"a"},{"name":"b"},{"name":"c\\u001b[2J"},{"name":"d"}]}'},
  {"import", '{"format":"pbl-book 1","entries":[{"name":"a"},{"name":"cut\\u0000off"}]}'},
  {"import-vcard", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\n" ..
                   "FN:b\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:c\7\r\nEND:VCARD\r\n" ..
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:d\r\nEND:VCARD\r\n"},
}) do
  write_file(hostile, case[2])
  for _, target in ipairs({{"--book", "2"}, {"--new-book", "Hostile"}}) do
    local status, out, err = run(case[1], hostile, target[1], target[2])
    check(status == 1 and err:find("control character", 1, true) and err:find("nothing was imported", 1, true),
          case[1] .. " " .. target[1] .. " refuses the file", err .. out)
  end
end
check(book_count() == books_before and entry_count("2") == entries_before, "refused imports wrote nothing")

-- A book name with control characters that another writer stored is shown
-- escaped, never raw.
local pb = require "libphonebooklua"
local evil_code, evil = pb.create_book("\27]0;owned\7\27[2J", -1)
check(evil_code == 0, "the module stores a hostile book name")
local _, shown_books = run("books")
check(not shown_books:find("\27", 1, true) and shown_books:find("\\u001b]0;owned\\u0007", 1, true),
      "pbl books shows the name escaped", shown_books)
local _, renamed_out = run("rename-book", tostring(evil), "Plain")
check(renamed_out:find("is now 'Plain'", 1, true), "the hostile book can be renamed", renamed_out)
pb.delete_book(evil)

-- A 250 KB name is listed whole (trimming the padded lines once took
-- minutes for it; how long pbl list takes is measured in bench/pages).
check(pb.write_entry({name = string.rep("n", 250000)}, 2) == 0, "a long name is stored")
local _, long_out = run("list", "--book", "2")
check(long_out:find(string.rep("n", 250000), 1, true), "the long name is listed whole")

-- The merged view credits each row to its own book: "Door" is the first
-- entry of book 1 and of book 255 of a new store, uid 1 and index 0 in
-- both, so their entry tables are the same.  Editing through each row's
-- book changes that book's entry only.
runner.prefix = "PHONEBOOK_DB=" .. quote(scratch .. ".doors.db") .. " "
expect_ok("a book for the door", "create-book", "Doors")
expect_ok("door in book 1", "add", "--book", "1", "--name", "Door")
expect_ok("door in book 255", "add", "--book", "255", "--name", "Door")
for _, by in ipairs({"name", "modified", "store"}) do
  local _, rows = run_json("list", "--book", "1", "--internal", "--by", by)
  local seen = {}
  for _, row in ipairs(rows) do seen[#seen + 1] = row.name .. "@" .. row.book .. "/" .. row.uid .. "/" .. row.idx end
  table.sort(seen)
  check(table.concat(seen, ",") == "Door@1/1/0,Door@255/1/0", "list --internal --by " .. by .. " tags both doors",
        table.concat(seen, ","))
end
local _, rows = run_json("list", "--book", "1", "--internal")
for _, row in ipairs(rows) do
  expect_ok("edit through the row", "edit", tostring(row.uid), "--book", tostring(row.book),
            "--name", "Door of " .. row.book)
end
local _, own = run_json("show", "0", "--book", "1")
local _, internal_own = run_json("show", "0", "--book", "255")
check(own[1] and own[1].name == "Door of 1" and internal_own[1] and internal_own[1].name == "Door of 255",
      "each row acted on its own book", json.encode({own, internal_own}))
runner.prefix = ""
os.remove(scratch .. ".doors.db")

-- What require gives when the selection area cannot be attached: the
-- module's name, a string.  The client explains and exits with 3.
local cli = require "pbclient.cli"
local real_stdout = io.stdout
io.stdout = io.open(scratch .. ".out", "w")
local status_module = cli.run({"books", "--json"}, function() return "libphonebooklua" end)
io.stdout:close()
io.stdout = real_stdout
local message = read_all(scratch .. ".out")
check(status_module == 3 and message:find("ipcrm -M 0x70626420", 1, true), "a module without its table",
      message)

for _, suffix in ipairs({"", ".out", ".err", ".json", ".broken", ".vcf", ".hostile"}) do os.remove(scratch .. suffix) end
checks.finish("client", "client tests: ok")
