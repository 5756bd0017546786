-- Directory feeds for desk phones: a book (or several) as the XML each
-- phone family downloads.
--
-- feeds.render(format, books, options) -> body, pages
--   format   one of feeds.formats
--   books    list of {id = ..., name = ..., entries = {entry tables}}
--   options  for "cisco": page (from 1) and page_url(n), the URL of page n
-- Entries come out by name as the module sorts them (pbcore.order), equal
-- names by book id; entries without a number are left out.  Every text
-- is escaped for XML (&, <, >, ", ') and control characters are dropped.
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
local order = require "pbcore.order"

local feeds = {}

feeds.formats = {"yealink", "snom", "generic", "cisco", "grandstream", "polycom"}
feeds.CISCO_PAGE = 32
local INTERNAL_BOOK = 255

local xml_escapes = {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&apos;"}

function feeds.escape(text)
  text = tostring(text or "")
  return (text:gsub("[%z\1-\8\11\12\14-\31\127]", ""):gsub("[&<>\"']", xml_escapes))
end
local e = feeds.escape

function feeds.split_name(name)
  name = (name or ""):match("^%s*(.-)%s*$")
  local first, last = name:match("^(.-)%s+(%S+)$")
  if not first then return name, "" end
  return first, last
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

-- The entries of the books with a number, by name: {entry, book} pairs.
local function listed(books)
  local list = {}
  for _, book in ipairs(books) do
    for _, entry in ipairs(book.entries) do
      local has_number = false
      for _, record in ipairs(entry.numbers or {}) do
        if record.number and record.number ~= "" then has_number = true end
      end
      if has_number then list[#list + 1] = {entry = entry, book = book.id} end
    end
  end
  table.sort(list, function(a, b)
    if order.by_name(a, b) then return true end
    if order.by_name(b, a) then return false end
    return a.book < b.book
  end)
  return list
end

local function numbers_of(entry)
  local list = {}
  for _, record in ipairs(entry.numbers or {}) do
    if record.number and record.number ~= "" then list[#list + 1] = record end
  end
  return list
end

local declaration = '<?xml version="1.0" encoding="UTF-8"?>\n'

-- Yealink and the generic directory: one DirectoryEntry an entry, every
-- number a Telephone.
local function directory(root)
  return function(books)
    local out = {declaration, "<", root, ">\n"}
    for _, item in ipairs(listed(books)) do
      out[#out + 1] = "<DirectoryEntry><Name>" .. e(item.entry.name) .. "</Name>"
      for _, record in ipairs(numbers_of(item.entry)) do
        out[#out + 1] = "<Telephone>" .. e(record.number) .. "</Telephone>"
      end
      out[#out + 1] = "</DirectoryEntry>\n"
    end
    out[#out + 1] = "</" .. root .. ">\n"
    return table.concat(out), 1
  end
end

local renderers = {}
renderers.yealink = directory("YealinkIPPhoneDirectory")
renderers.generic = directory("IPPhoneDirectory")

function renderers.snom(books)
  local out = {declaration, "<tbook e='2' version='2.0' complete='true'>\n"}
  for _, item in ipairs(listed(books)) do
    local first, last = feeds.split_name(item.entry.name)
    out[#out + 1] = "<contact fav='false' vip='false' blocked='false'><first_name>" .. e(first) ..
                    "</first_name><last_name>" .. e(last) .. "</last_name><numbers>"
    for _, record in ipairs(numbers_of(item.entry)) do
      out[#out + 1] = "<number no='" .. e(record.number) .. "' type='" .. snom_types[kind(record)] ..
                      "' outgoing_id='0'/>"
    end
    out[#out + 1] = "</numbers></contact>\n"
  end
  out[#out + 1] = "</tbook>\n"
  return table.concat(out), 1
end

function renderers.grandstream(books)
  local out = {declaration, "<AddressBook>\n<version>1</version>\n"}
  for _, book in ipairs(books) do
    out[#out + 1] = "<pbgroup><id>" .. (book.id + 1) .. "</id><name>" .. e(book.name) .. "</name></pbgroup>\n"
  end
  for _, item in ipairs(listed(books)) do
    local first, last = feeds.split_name(item.entry.name)
    out[#out + 1] = "<Contact><FirstName>" .. e(first) .. "</FirstName><LastName>" .. e(last) .. "</LastName>"
    for _, record in ipairs(numbers_of(item.entry)) do
      out[#out + 1] = '<Phone type="' .. grandstream_types[kind(record)] .. '"><phonenumber>' ..
                      e(record.number) .. "</phonenumber><accountindex>1</accountindex></Phone>"
    end
    out[#out + 1] = "<Group>" .. (item.book + 1) .. "</Group><PhotoUrl></PhotoUrl></Contact>\n"
  end
  out[#out + 1] = "</AddressBook>\n"
  return table.concat(out), 1
end

function renderers.polycom(books)
  local out = {declaration, "<directory>\n<item_list>\n"}
  for _, item in ipairs(listed(books)) do
    local first, last = feeds.split_name(item.entry.name)
    local names = "<ln>" .. e(last) .. "</ln><fn>" .. e(first) .. "</fn>"
    for _, record in ipairs(numbers_of(item.entry)) do
      local code = tonumber(record.code)
      local sd = code and code >= 1 and code <= 99 and ("<sd>" .. code .. "</sd>") or ""
      out[#out + 1] = "<item>" .. names .. "<ct>" .. e(record.number) .. "</ct>" .. sd .. "</item>\n"
    end
  end
  out[#out + 1] = "</item_list>\n</directory>\n"
  return table.concat(out), 1
end

-- Cisco: one DirectoryEntry a number, 32 a page; Previous and Next soft
-- keys link the pages.
function renderers.cisco(books, options)
  local rows = {}
  for _, item in ipairs(listed(books)) do
    local list = numbers_of(item.entry)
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
