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

-- Texts from the module hold no control character but tab and line ends
-- (its XML loader refuses the others), which XML allows; only the five
-- markup characters need escaping.  Plain searches find most texts clean.
function feeds.escape(text)
  if type(text) ~= "string" then text = tostring(text or "") end
  if not (text:find("&", 1, true) or text:find("<", 1, true) or text:find(">", 1, true) or
          text:find('"', 1, true) or text:find("'", 1, true)) then
    return text
  end
  return (text:gsub("[&<>\"']", xml_escapes))
end
local e = feeds.escape

function feeds.split_name(name)
  name = name or ""
  local at = name:find("%s+%S+$")
  if not at or name:find("^%s") then
    -- One word, or blanks around the name.
    local trimmed = name:match("^%s*(.-)%s*$")
    if trimmed == name then return name, "" end
    return feeds.split_name(trimmed)
  end
  return name:sub(1, at - 1), name:match("%S+$")
end

local kinds = {mobile = "mobile", cell = "mobile", home = "home", work = "work", office = "work",
               business = "work", fax = "fax", intern = "intern", internal = "intern"}
local function kind(record)
  return kinds[(record.type or ""):lower()] or "other"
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

-- The entries of the books with a number, by name: {entry, book, numbers}
-- (numbers: the entry's records that hold a number).
-- The order is pbcore.order.by_name's (names without regard to ASCII case,
-- nameless entries last, then the book, the internal numbers' last, then
-- the reading order).  Each entry gets one sort key text that orders so,
-- and the keys are sorted as plain strings: no Lua call per comparison.
local function listed(books)
  local keys, by_key = {}, {}
  for _, book in ipairs(books) do
    -- A NUL ends the name: a shorter name sorts before its longer forms;
    -- then the book as one byte (the internal numbers', 255, last).
    local book_key = "\0" .. string.char(book.id % 256)
    for _, entry in ipairs(book.entries) do
      local records, with_number = entry.numbers or {}, nil
      for i = 1, #records do
        local number = records[i].number
        if number == nil or number == "" then with_number = with_number or {} end
      end
      if with_number then
        for _, record in ipairs(records) do
          if record.number and record.number ~= "" then with_number[#with_number + 1] = record end
        end
      end
      with_number = with_number or records
      if with_number[1] then
        -- "\255" (no UTF-8 byte) puts the nameless last; equal names keep
        -- their reading order.
        local key = (entry.name and entry.name:lower() or "\255") .. book_key
        if by_key[key] then key = key .. string.format("\0%010d", #keys) end
        keys[#keys + 1] = key
        by_key[key] = {entry = entry, book = book.id, numbers = with_number}
      end
    end
  end
  table.sort(keys)
  local list = {}
  for i, key in ipairs(keys) do list[i] = by_key[key] end
  return list
end

local declaration = '<?xml version="1.0" encoding="UTF-8"?>\n'

-- The renderers put the document's pieces into one list, joined once at
-- the end: markup is constant text and most escaped texts are the entry's
-- own strings, so a feed makes few new strings.

-- Yealink and the generic directory: one DirectoryEntry an entry, every
-- number a Telephone.
local function directory(root)
  return function(books)
    local out = {declaration, "<", root, ">\n"}
    local n = #out
    for _, item in ipairs(listed(books)) do
      out[n + 1], out[n + 2], out[n + 3] = "<DirectoryEntry><Name>", e(item.entry.name), "</Name>"
      n = n + 3
      for _, record in ipairs(item.numbers) do
        out[n + 1], out[n + 2], out[n + 3] = "<Telephone>", e(record.number), "</Telephone>"
        n = n + 3
      end
      out[n + 1] = "</DirectoryEntry>\n"
      n = n + 1
    end
    out[n + 1] = "</" .. root .. ">\n"
    return table.concat(out), 1
  end
end

local renderers = {}
renderers.yealink = directory("YealinkIPPhoneDirectory")
renderers.generic = directory("IPPhoneDirectory")

function renderers.snom(books)
  local out = {declaration, "<tbook e='2' version='2.0' complete='true'>\n"}
  local n = #out
  for _, item in ipairs(listed(books)) do
    local first, last = feeds.split_name(item.entry.name)
    out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5] =
      "<contact fav='false' vip='false' blocked='false'><first_name>", e(first), "</first_name><last_name>",
      e(last), "</last_name><numbers>"
    n = n + 5
    for _, record in ipairs(item.numbers) do
      out[n + 1], out[n + 2], out[n + 3], out[n + 4] =
        "<number no='", e(record.number), snom_types[kind(record)], "' outgoing_id='0'/>"
      n = n + 4
    end
    out[n + 1] = "</numbers></contact>\n"
    n = n + 1
  end
  out[n + 1] = "</tbook>\n"
  return table.concat(out), 1
end

function renderers.grandstream(books)
  local out = {declaration, "<AddressBook>\n<version>1</version>\n"}
  local groups = {}
  for _, book in ipairs(books) do
    out[#out + 1] = "<pbgroup><id>" .. (book.id + 1) .. "</id><name>" .. e(book.name) .. "</name></pbgroup>\n"
    groups[book.id] = "<Group>" .. (book.id + 1) .. "</Group><PhotoUrl></PhotoUrl></Contact>\n"
  end
  local n = #out
  for _, item in ipairs(listed(books)) do
    local first, last = feeds.split_name(item.entry.name)
    out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5] =
      "<Contact><FirstName>", e(first), "</FirstName><LastName>", e(last), "</LastName>"
    n = n + 5
    for _, record in ipairs(item.numbers) do
      out[n + 1], out[n + 2], out[n + 3] =
        grandstream_types[kind(record)], e(record.number), "</phonenumber><accountindex>1</accountindex></Phone>"
      n = n + 3
    end
    out[n + 1] = groups[item.book]
    n = n + 1
  end
  out[n + 1] = "</AddressBook>\n"
  return table.concat(out), 1
end

function renderers.polycom(books)
  local out = {declaration, "<directory>\n<item_list>\n"}
  local n = #out
  for _, item in ipairs(listed(books)) do
    local first, last = feeds.split_name(item.entry.name)
    local ln, fn = e(last), e(first)
    for _, record in ipairs(item.numbers) do
      local code = tonumber(record.code)
      out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5], out[n + 6] =
        "<item><ln>", ln, "</ln><fn>", fn, "</fn><ct>", e(record.number)
      out[n + 7] = code and code >= 1 and code <= 99 and ("</ct><sd>" .. code .. "</sd></item>\n") or "</ct></item>\n"
      n = n + 7
    end
  end
  out[n + 1] = "</item_list>\n</directory>\n"
  return table.concat(out), 1
end

-- Cisco: one DirectoryEntry a number, 32 a page; Previous and Next soft
-- keys link the pages.
function renderers.cisco(books, options)
  local rows = {}
  for _, item in ipairs(listed(books)) do
    local list = item.numbers
    for _, record in ipairs(list) do
      local name = item.entry.name or ""
      if #list > 1 and record.type and record.type ~= "" then name = name .. " (" .. record.type .. ")" end
      rows[#rows + 1] = {name = name, number = record.number}
    end
  end
  local pages = math.max(1, math.ceil(#rows / feeds.CISCO_PAGE))
  local page = math.floor(tonumber(options and options.page) or 1)
  if page < 1 then page = 1 elseif page > pages then page = pages end
  local title = #books == 1 and books[1].name ~= "" and books[1].name or "Phonebook"
  local out = {declaration, "<CiscoIPPhoneDirectory>\n<Title>", e(title), "</Title>\n<Prompt>Page ",
               page, " of ", pages, "</Prompt>\n"}
  for i = (page - 1) * feeds.CISCO_PAGE + 1, math.min(#rows, page * feeds.CISCO_PAGE) do
    out[#out + 1] = "<DirectoryEntry><Name>" .. e(rows[i].name) .. "</Name><Telephone>" ..
                    e(rows[i].number) .. "</Telephone></DirectoryEntry>\n"
  end
  local keys = {{"Dial", "SoftKey:Dial"}}
  if page > 1 and options and options.page_url then keys[#keys + 1] = {"Previous", options.page_url(page - 1)} end
  if page < pages and options and options.page_url then keys[#keys + 1] = {"Next", options.page_url(page + 1)} end
  keys[#keys + 1] = {"Exit", "SoftKey:Exit"}
  for position, key in ipairs(keys) do
    out[#out + 1] = "<SoftKeyItem><Name>" .. key[1] .. "</Name><URL>" .. e(key[2]) .. "</URL><Position>" ..
                    position .. "</Position></SoftKeyItem>\n"
  end
  out[#out + 1] = "</CiscoIPPhoneDirectory>\n"
  return table.concat(out), pages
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
