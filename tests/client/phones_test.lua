-- pbl's phone commands through the real module over the real store, each a
-- new process as a user runs it: lookup (and its cached index), the number
-- settings, the feed key and URLs, vCard and CSV import and export.  Run in
-- a private IPC namespace over a new store (see CMakeLists.txt).
--   phones_test.lua PBL CLIENT_DIR SOURCE_DIR
local pbl, client_dir, source_dir = arg[1], arg[2], arg[3]
package.path = client_dir .. "/?.lua;" .. source_dir .. "/core/?.lua;" .. source_dir .. "/tests/client/?.lua;" ..
               package.path
local json = require "pbclient.json"
local places = require "pbhost.places"
local fixtures = source_dir .. "/tests/core/fixtures/"

local checks = require "checks"
local check = checks.check

local runner = require("pbl_runner").new(pbl, check)
local run, run_json, quote = runner.run, runner.run_json, runner.quote
local scratch = runner.scratch

-- A file's text, or nil when it cannot be read.
local function read_all(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local content = file:read("*a")
  file:close()
  return content
end

local function write_file(path, content)
  local file = assert(io.open(path, "wb"))
  file:write(content)
  file:close()
end

local function wait_for_next_second()
  local now = os.time()
  while os.time() == now do os.execute("sleep 0.05") end
end

-- Number settings -------------------------------------------------------------
local status, out = run("number-settings")
check(status == 0 and out:find("trunk%-prefix%s+0\n") and out:find("min%-match%s+7\n") and
      out:find("country%s+%(none%)"), "the defaults without a settings file", out)
local _, shown = run_json("number-settings", "--country", "49", "--area", "30")
check(shown[1] and shown[1].country == "49" and shown[1].area == "30" and shown[1].outside_line == "" and
      shown[1].min_match == 7, "number-settings changes the settings given", json.encode(shown))
local settings_file = places.number_settings()
local before = read_all(settings_file)
for _, bad in ipairs({{"--country", "+49"}, {"--min-match", "3"}, {"--international-prefix", ""}}) do
  local bad_status, _, err = run("number-settings", bad[1], bad[2])
  check(bad_status == 1 and err ~= "", "number-settings refuses " .. table.concat(bad, " "), err)
end
check(read_all(settings_file) == before, "a refused change keeps the file")

-- Lookup ---------------------------------------------------------------------
run("add", "--book", "0", "--name", "Before", "--number", "+49 30 1111111,type=work")
run("create-book", "Second")
run("add", "--book", "1", "--name", "Mobile Friend", "--number", "0151 2345678")
local pb = require "libphonebooklua"
pb.write_entry({name = "Kitchen", numbers = {{number = "611"}}}, 255)

-- A book whose index makes the cache file several reads long.
local _, many = pb.create_book("Many", -1)
for i = 1, 300 do
  pb.write_entry({name = string.format("Many %03d", i), numbers = {
    {number = string.format("+49 30 2%06d", i)}, {number = string.format("0171 3%06d", i)}}}, many)
end

local function lookup(number, ...)
  local code, found = run_json("lookup", number, ...)
  return code, found[1] or {}
end

-- The index is built in the second of the book's last change: not trusted,
-- so a change in that same second is seen.
local code, found = lookup("030/111 11 11")
check(code == 0 and found.name == "Before" and found.book == 0 and found.match == "exact",
      "lookup in national form", json.encode(found))
check(run("edit", "1", "--book", "0", "--name", "After") == 0, "edit")
code, found = lookup("+49 30 1111111")
check(code == 0 and found.name == "After", "a change right after a lookup is seen", json.encode(found))

-- A later second: the index is trusted and used as it is, until the book
-- changes again.
wait_for_next_second()
lookup("+49 30 1111111")
local cache = places.lookup_cache()
local cached = read_all(cache)
code, found = lookup("1111111")
check(code == 0 and found.name == "After" and read_all(cache) == cached,
      "an unchanged book is answered from the cache file", json.encode(found))
-- Every entry is found in the cache file, wherever its reads cut the line.
local caller_id = require "pbhost.caller_id"
local wrong = {}
for i = 1, 300 do
  for _, number in ipairs({string.format("+49 30 2%06d", i), string.format("+49 171 3%06d", i)}) do
    local match = caller_id.find(pb, number)
    if not (match and match.name == string.format("Many %03d", i) and match.book == many) then
      wrong[#wrong + 1] = number
    end
  end
end
check(#cached > 2 * 8192 and #wrong == 0 and read_all(cache) == cached,
      "every entry of a cache file of several reads is found in the file", #cached .. " " .. table.concat(wrong, " "))
pb.delete_book(many)
check(run("edit", "1", "--book", "0", "--name", "Changed again") == 0, "edit again")
code, found = lookup("+49 30 1111111")
check(found.name == "Changed again", "a change in a later second is seen", json.encode(found))

-- The outside-line prefix, one book, book 255 apart, nothing found.
run("number-settings", "--outside-line", "0")
code, found = lookup("00151 2345678")
check(code == 0 and found.name == "Mobile Friend" and found.book == 1, "the outside-line prefix goes",
      json.encode(found))
code = lookup("+49 151 2345678", "--book", "0")
check(code == 1, "--book 0 does not see book 1")
local err
status, out, err = run("lookup", "+49 151 2345678", "--book", "77")
check(status == 1 and err:find("no book 77", 1, true), "--book of a book that is not there", err)
code, found = lookup("**611")
check(code == 0 and found.name == "Kitchen" and found.book == 255, "an internal number in book 255",
      json.encode(found))
status, out = run("lookup", "+49 30 1111111")
check(status == 0 and out == "Changed again\t0\t1\n", "name, book and uid separated by tabs", out)
status, out, err = run("lookup", "+49 89 1111111")
check(status == 1 and out == "" and err:find("no entry", 1, true), "no match: exit status 1", out .. err)

-- A cache file that is not the index (damaged, or of other settings) is
-- read again from the books.
write_file(cache, "pbl-lookup-index 4\nsettings x\n~1111111\t=+49301111111\ti\t|0\t1\tForged\n")
code, found = lookup("+49 30 1111111")
check(found.name == "Changed again", "a foreign cache file is not trusted", json.encode(found))

-- A settings file with a wrong line stops the lookup, with the line named;
-- it never passes for the defaults.
local good_settings = read_all(settings_file)
write_file(settings_file, "country = 49\narea = thirty\n")
status, out, err = run("lookup", "+49 30 1111111")
check(status == 1 and err:find("line 2", 1, true) and err:find("area code", 1, true),
      "a wrong settings file is named", err)
write_file(settings_file, good_settings)

-- Feed key and feed URLs --------------------------------------------------------
status = run("feeds", "--base", "http://192.0.2.7/")
check(status == 1, "no feed URLs without a key")
check(run("feeds") == 2 and run("feeds", "--base", "ftp://x") == 2, "feeds needs an http base URL")
status = run("feed-key", "--new")
local key_file = places.feed_key()
local key = (read_all(key_file) or ""):gsub("%s+$", "")
local mode = io.popen("stat -c %a " .. quote(key_file)):read("*l")
check(status == 0 and #key == 64 and mode == "600", "feed-key --new makes a key of its own, mode 0600",
      mode .. " " .. key)
local _, urls = run_json("feeds", "--base", "http://192.0.2.7:8080")
-- six formats, each for every book and for books 0 and 1, then the template
check(#urls == 6 * 3 + 1, "a URL for each format and book, and the lookup template", #urls)
check(urls[1].url == "http://192.0.2.7:8080/directory.lua?format=yealink&key=" .. key and
      urls[2].url == "http://192.0.2.7:8080/directory.lua?format=yealink&book=0&key=" .. key and
      urls[#urls].lookup == "http://192.0.2.7:8080/lookup.lua?number=${caller_id_number}&key=" .. key,
      "the URLs carry the key", json.encode({urls[1], urls[2], urls[#urls]}))
run("feed-key", "--new")
check((read_all(key_file) or ""):gsub("%s+$", "") ~= key, "feed-key --new changes the key")

-- vCard and CSV ------------------------------------------------------------------
local _, planned = run_json("import-vcard", fixtures .. "android-2.1.vcf", "--book", "1", "--dry-run")
local last = planned[#planned] or {}
check(#planned == 6 and planned[1].note and planned[2].left_out == 4 and planned[3].add and
      planned[3].add.name == "Lady Ada King Lovelace" and last.would_add == 3 and last.refused == 0,
      "--dry-run: the notes, what is left out and what would be added", json.encode(planned))
local _, listed = run_json("list", "--book", "1")
check(#listed == 1, "--dry-run writes nothing", json.encode(listed))

local long_name = string.rep("x", 200)
write_file(scratch .. ".csv", "Name,Phone 1 - Value\r\nFine,1234567\r\n" .. long_name .. ",7654321\r\n")
status, out, err = run("import-csv", scratch .. ".csv", "--new-book", "Refused")
check(status == 1 and err:find("row 2", 1, true) and err:find("too long", 1, true) and
      err:find("nothing was imported", 1, true), "one refused row: nothing is imported", err)
local _, books = run_json("books")
check(#books == 2, "a refused import makes no book", json.encode(books))

status, out = run("import-csv", fixtures .. "google.csv", "--new-book", "Google")
check(status == 0 and out:find("imported 2 entries", 1, true), "a Google CSV file", out)
local google = tonumber(out:match("into book (%d+)"))
status = run("export-vcard", "--book", tostring(google), "--output", scratch .. ".vcf")
status = status + run("import-vcard", scratch .. ".vcf", "--new-book", "Again")
local _, original = run_json("list", "--book", tostring(google))
local _, again = run_json("list", "--book", tostring(google + 1))
local function fields_of(list)
  local shown = {}
  for i, entry in ipairs(list) do
    local parts = {entry.name}
    for _, n in ipairs(entry.numbers or {}) do parts[#parts + 1] = n.number .. "/" .. tostring(n.type) end
    for _, e in ipairs(entry.emails or {}) do parts[#parts + 1] = e.email .. "/" .. tostring(e.type) end
    shown[i] = table.concat(parts, ",")
  end
  return table.concat(shown, ";")
end
check(status == 0 and #again == 2 and fields_of(again) == fields_of(original),
      "an exported book imported again is the same", fields_of(original) .. "\n" .. fields_of(again))
status, out = run("export-csv", "--book", tostring(google))
check(status == 0 and out:find("^Name,Phone 1 %- Type,Phone 1 %- Value") and out:find("\r\n", 1, true),
      "export-csv writes Google's columns with CRLF", out)

os.remove(scratch)
for _, suffix in ipairs({".out", ".err", ".csv", ".vcf"}) do os.remove(scratch .. suffix) end
checks.finish("phone command", "phone commands: ok")
