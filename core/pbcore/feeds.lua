-- Directory feeds for desk phones: a book (or several) as the XML each
-- phone family downloads.
--
-- feeds.render(format, books, options) -> body, pages
--   format   one of feeds.formats
--   books    list of {id = ..., name = ..., entries = {entry tables}}
--   options  for "cisco": page (from 1) and page_url(n), the URL of page n
-- Entries come out by name as the module sorts them (pbcore.order), equal
-- names by book id, then entry index; entries without a number are left
-- out.  Every text
-- is escaped for XML (&, <, >, ", ').
--
-- Names: the families that want a first and a last name get the last word
-- of the name as the last name and the words before it as the first name
-- ("Ada King Lovelace": "Ada King" + "Lovelace"; a one-word name is a first
-- name).
-- Number types (the entry's free-text type, without regard to case):
--   entry type   snom       grandstream
--   mobile/cell  mobile     Mobile
--   home         home       Home
--   work/office  business   Work
--   fax          fax        Fax
--   intern       sip        Work
--   other/none   fixed      Work
-- Cisco and Polycom phones take one number an item: an entry with several
-- numbers gives one item per number (Cisco adds the type to the name when
-- there are several).  Polycom's speed-dial index (sd) is the number's
-- quickdial code (1 to 99); numbers without one get no sd.
local feeds = {}

feeds.formats = {"yealink", "snom", "generic", "cisco", "grandstream", "polycom"}
feeds.CISCO_PAGE = 32
local INTERNAL_BOOK = 255

local xml_escapes = {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&apos;"}

-- The library functions as locals: a feed calls them for every entry.
local char, concat, find, format, lower, match, sort, type =
  string.char, table.concat, string.find, string.format, string.lower, string.match, table.sort, type

-- Texts from the module hold no control character but tab and line ends
-- (its XML loader refuses the others), which XML allows; only the five
-- markup characters need escaping.  Plain searches find most texts clean.
function feeds.escape(text)
  if type(text) ~= "string" then text = tostring(text or "") end
  if not (find(text, "&", 1, true) or find(text, "<", 1, true) or find(text, ">", 1, true) or
          find(text, '"', 1, true) or find(text, "'", 1, true)) then
    return text
  end
  return (text:gsub("[&<>\"']", xml_escapes))
end

-- A name that starts with a word and ends with a word after blanks splits
-- with one match: the greedy first part stops at the last blanks.
local function split_name(name)
  name = name or ""
  if not find(name, "^%s") then
    local first, last = match(name, "^(.*%S)%s+(%S+)$")
    if first then return first, last end
  end
  -- One word, or blanks around the name.
  local trimmed = match(name, "^%s*(.-)%s*$")
  if trimmed == name then return name, "" end
  return split_name(trimmed)
end
feeds.split_name = split_name

local kinds = {mobile = "mobile", cell = "mobile", home = "home", work = "work", office = "work",
               business = "work", fax = "fax", intern = "intern", internal = "intern"}

-- The kinds of the type texts met in a feed: entries share a few types,
-- so each is folded and looked up once.
local function type_kinds()
  return setmetatable({}, {__index = function(known, text)
    local found = kinds[lower(text)] or "other"
    known[text] = found
    return found
  end})
end

local snom_types = {mobile = "mobile", home = "home", work = "business", fax = "fax", intern = "sip",
                    other = "fixed"}
local grandstream_types = {mobile = "Mobile", home = "Home", work = "Work", fax = "Fax", intern = "Work",
                           other = "Work"}
-- As the renderers write them: the text around a number's type.
for kind, name in pairs(snom_types) do snom_types[kind] = "' type='" .. name end
for kind, name in pairs(grandstream_types) do
  grandstream_types[kind] = '<Phone type="' .. name .. '"><phonenumber>'
end

-- A text a feed shows when no text of the feed needs escaping.
local function as_text(text)
  return text or ""
end

-- True when none of the texts (a list of strings and numbers) holds one of
-- the five markup characters: one join and five plain searches instead of
-- five searches a text.  A list that cannot be joined (a text of another
-- type, never read from the module) counts as needing escapes.
local function free_of_markup(texts)
  local joined, all = pcall(concat, texts)
  if not joined then return false end
  return not (find(all, "&", 1, true) or find(all, "<", 1, true) or find(all, ">", 1, true) or
              find(all, '"', 1, true) or find(all, "'", 1, true))
end

-- The records of an entry that hold a number: the entry's own list when
-- every record does.
local function with_numbers(records)
  for i = 1, #records do
    local number = records[i].number
    if number == nil or number == "" then
      local kept = {}
      for j = 1, #records do
        number = records[j].number
        if number and number ~= "" then kept[#kept + 1] = records[j] end
      end
      return kept
    end
  end
  return records
end

-- The entries of the books with a number, by name: {count, entries, books
-- (their book ids), numbers (their records that hold a number), e (the
-- escape the feed's texts need)}.
-- The order is pbcore.order.by_name's (names without regard to ASCII case,
-- nameless entries last, then the book, the internal numbers' last, then
-- the reading order).  Each entry gets one sort key text that orders so,
-- and the keys are sorted as plain strings: no Lua call per comparison.
-- A book read sorted by name gives its keys in order already, which one
-- pass finds, and then nothing is sorted.
local function listed(books)
  local keys, slot, entries, book_ids, number_lists = {}, {}, {}, {}, {}
  local texts, shown, count = {}, 0, 0
  for b = 1, #books do
    local book = books[b]
    local book_entries = book.entries
    if book.name then shown = shown + 1; texts[shown] = book.name end
    -- A NUL ends the name: a shorter name sorts before its longer forms;
    -- then the book as one byte (the internal numbers', 255, last).
    local book_key = "\0" .. char(book.id % 256)
    for i = 1, #book_entries do
      local entry = book_entries[i]
      local records = with_numbers(entry.numbers or {})
      if records[1] then
        local name = entry.name
        -- "\255" (no UTF-8 byte) puts the nameless last; equal names keep
        -- their reading order.
        local key = (name and lower(name) or "\255") .. book_key
        if slot[key] then key = key .. format("\0%010d", count) end
        count = count + 1
        keys[count], slot[key] = key, count
        entries[count], book_ids[count], number_lists[count] = entry, book.id, records
        if name then shown = shown + 1; texts[shown] = name end
        for j = 1, #records do
          local record = records[j]
          shown = shown + 1
          texts[shown] = record.number
          if record.type then shown = shown + 1; texts[shown] = record.type end
        end
      end
    end
  end
  local list = {count = count, entries = entries, books = book_ids, numbers = number_lists,
                e = free_of_markup(texts) and as_text or feeds.escape}
  for i = 2, count do
    if keys[i] < keys[i - 1] then
      sort(keys)
      local sorted_entries, sorted_books, sorted_numbers = {}, {}, {}
      for k = 1, count do
        local at = slot[keys[k]]
        sorted_entries[k], sorted_books[k], sorted_numbers[k] = entries[at], book_ids[at], number_lists[at]
      end
      list.entries, list.books, list.numbers = sorted_entries, sorted_books, sorted_numbers
      break
    end
  end
  return list
end

local declaration = '<?xml version="1.0" encoding="UTF-8"?>\n'

-- The renderers put the document's pieces into one list, joined once at
-- the end: markup is constant text and most texts are the entry's own
-- strings, so a feed makes few new strings.

-- Yealink and the generic directory: one DirectoryEntry an entry, every
-- number a Telephone.
local function directory(root)
  return function(books)
    local list = listed(books)
    local e, entries, number_lists = list.e, list.entries, list.numbers
    local out = {declaration, "<", root, ">\n"}
    local n = #out
    for i = 1, list.count do
      out[n + 1], out[n + 2] = "<DirectoryEntry><Name>", e(entries[i].name)
      n = n + 2
      local records = number_lists[i]
      local before = "</Name><Telephone>"
      for j = 1, #records do
        out[n + 1], out[n + 2], out[n + 3] = before, e(records[j].number), "</Telephone>"
        n, before = n + 3, "<Telephone>"
      end
      out[n + 1] = "</DirectoryEntry>\n"
      n = n + 1
    end
    out[n + 1] = "</" .. root .. ">\n"
    return concat(out), 1
  end
end
local renderers = {}
renderers.yealink = directory("YealinkIPPhoneDirectory")
renderers.generic = directory("IPPhoneDirectory")

function renderers.snom(books)
  local list = listed(books)
  local e, entries, number_lists, kind_of = list.e, list.entries, list.numbers, type_kinds()
  local out = {declaration, "<tbook e='2' version='2.0' complete='true'>\n"}
  local n = #out
  for i = 1, list.count do
    local first, last = split_name(entries[i].name)
    out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5] =
      "<contact fav='false' vip='false' blocked='false'><first_name>", e(first), "</first_name><last_name>",
      e(last), "</last_name><numbers>"
    n = n + 5
    local records = number_lists[i]
    for j = 1, #records do
      local record = records[j]
      out[n + 1], out[n + 2], out[n + 3], out[n + 4] =
        "<number no='", e(record.number), snom_types[kind_of[record.type or ""]], "' outgoing_id='0'/>"
      n = n + 4
    end
    out[n + 1] = "</numbers></contact>\n"
    n = n + 1
  end
  out[n + 1] = "</tbook>\n"
  return concat(out), 1
end

function renderers.grandstream(books)
  local list = listed(books)
  local e, entries, number_lists, book_ids, kind_of = list.e, list.entries, list.numbers, list.books, type_kinds()
  local out = {declaration, "<AddressBook>\n<version>1</version>\n"}
  local groups = {}
  for _, book in ipairs(books) do
    out[#out + 1] = "<pbgroup><id>" .. (book.id + 1) .. "</id><name>" .. e(book.name) .. "</name></pbgroup>\n"
    groups[book.id] = "<Group>" .. (book.id + 1) .. "</Group><PhotoUrl></PhotoUrl></Contact>\n"
  end
  local n = #out
  for i = 1, list.count do
    local first, last = split_name(entries[i].name)
    out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5] =
      "<Contact><FirstName>", e(first), "</FirstName><LastName>", e(last), "</LastName>"
    n = n + 5
    local records = number_lists[i]
    for j = 1, #records do
      local record = records[j]
      out[n + 1], out[n + 2], out[n + 3] =
        grandstream_types[kind_of[record.type or ""]], e(record.number), "</phonenumber><accountindex>1</accountindex></Phone>"
      n = n + 3
    end
    out[n + 1] = groups[book_ids[i]]
    n = n + 1
  end
  out[n + 1] = "</AddressBook>\n"
  return concat(out), 1
end

function renderers.polycom(books)
  local list = listed(books)
  local e, entries, number_lists = list.e, list.entries, list.numbers
  local out = {declaration, "<directory>\n<item_list>\n"}
  local n = #out
  for i = 1, list.count do
    local first, last = split_name(entries[i].name)
    local ln, fn = e(last), e(first)
    local records = number_lists[i]
    for j = 1, #records do
      local record = records[j]
      local code = record.code
      code = code and tonumber(code)
      out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5], out[n + 6] =
        "<item><ln>", ln, "</ln><fn>", fn, "</fn><ct>", e(record.number)
      out[n + 7] = code and code >= 1 and code <= 99 and ("</ct><sd>" .. code .. "</sd></item>\n") or "</ct></item>\n"
      n = n + 7
    end
  end
  out[n + 1] = "</item_list>\n</directory>\n"
  return concat(out), 1
end

-- Cisco: one DirectoryEntry a number, 32 a page; Previous and Next soft
-- keys link the pages.  Only the rows of the page shown are written.
function renderers.cisco(books, options)
  local list = listed(books)
  local e, entries, number_lists = list.e, list.entries, list.numbers
  local row_entries, row_records, rows = {}, {}, 0
  for i = 1, list.count do
    local records = number_lists[i]
    for j = 1, #records do
      rows = rows + 1
      row_entries[rows], row_records[rows] = i, records[j]
    end
  end
  local pages = math.max(1, math.ceil(rows / feeds.CISCO_PAGE))
  local page = math.floor(tonumber(options and options.page) or 1)
  if page < 1 then page = 1 elseif page > pages then page = pages end
  local title = #books == 1 and books[1].name ~= "" and books[1].name or "Phonebook"
  local out = {declaration, "<CiscoIPPhoneDirectory>\n<Title>", e(title), "</Title>\n<Prompt>Page ",
               page, " of ", pages, "</Prompt>\n"}
  for r = (page - 1) * feeds.CISCO_PAGE + 1, math.min(rows, page * feeds.CISCO_PAGE) do
    local i, record = row_entries[r], row_records[r]
    local name = entries[i].name or ""
    if #number_lists[i] > 1 and record.type and record.type ~= "" then name = name .. " (" .. record.type .. ")" end
    out[#out + 1] = "<DirectoryEntry><Name>" .. e(name) .. "</Name><Telephone>" ..
                    e(record.number) .. "</Telephone></DirectoryEntry>\n"
  end
  local keys = {{"Dial", "SoftKey:Dial"}}
  if page > 1 and options and options.page_url then keys[#keys + 1] = {"Previous", options.page_url(page - 1)} end
  if page < pages and options and options.page_url then keys[#keys + 1] = {"Next", options.page_url(page + 1)} end
  keys[#keys + 1] = {"Exit", "SoftKey:Exit"}
  for position, key in ipairs(keys) do
    out[#out + 1] = "<SoftKeyItem><Name>" .. key[1] .. "</Name><URL>" .. feeds.escape(key[2]) .. "</URL><Position>" ..
                    position .. "</Position></SoftKeyItem>\n"
  end
  out[#out + 1] = "</CiscoIPPhoneDirectory>\n"
  return concat(out), pages
end

-- The books of a feed read through the module pb: the listed books (in
-- store order; render orders them), or the one book given, book 255 (the
-- internal numbers) included.  nil when the book does not exist.
function feeds.books(pb, book)
  local list = pb.get_book_list()
  local wanted = {}
  for _, record in ipairs(list) do
    if book == nil or record.id == book then
      wanted[#wanted + 1] = {id = record.id, name = record.name,
                             entries = pb.read_book(0, 0, pb.sort_by_name, record.id)}
    end
  end
  if book == INTERNAL_BOOK then
    wanted[1] = {id = INTERNAL_BOOK, name = "Internal numbers",
                 entries = pb.read_internal_numbers_book(0, pb.sort_by_name)}
  end
  if book ~= nil and #wanted == 0 then return nil end
  return wanted
end

function feeds.known(format)
  return renderers[format] ~= nil
end

function feeds.render(format, books, options)
  local render = renderers[format]
  if not render then return nil, "no feed format '" .. tostring(format) .. "'" end
  return render(books, options)
end

-- The URL of a feed (book nil: every book) and the lookup URL template,
-- from the base URL of the pages (for example "http://10.0.0.2/").
local function query_part(text)
  return (tostring(text):gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function base_of(base)
  return base:sub(-1) == "/" and base or base .. "/"
end

function feeds.url(base, format, book, key)
  local url = base_of(base) .. "directory.lua?format=" .. format
  if book then url = url .. "&book=" .. book end
  return url .. "&key=" .. query_part(key)
end

function feeds.lookup_url(base, key, placeholder)
  return base_of(base) .. "lookup.lua?number=" .. (placeholder or "${caller_id_number}") ..
         "&key=" .. query_part(key)
end

return feeds
