-- Caller-ID lookup: which entry a number belongs to.
--
-- Matching, after both numbers are normalised (pbcore.numbers):
--   1. an exact match of the normalised forms wins;
--   2. else the entry whose number shares the most trailing digits with the
--      number looked up, at least min_match of them, where the two numbers
--      may match by suffix (numbers.may_match_by_suffix: two complete
--      numbers of the same kind never do);
--   3. ties (equal matches in several entries) go to the lowest book id, and
--      within a book to the lowest unique id: the oldest entry.
-- Internal numbers ("**611") and short codes match only exactly, and only
-- numbers of their own kind: an internal number never matches an external
-- one.  Book 255 (the internal numbers) holds internal numbers only.
--
-- The index is a text of one record a line, so that a lookup searches it
-- with plain string searches and needs no parsing:
--   "=" value TAB kind TAB book TAB uid TAB name      every number
--   "~" key TAB value TAB kind TAB book TAB uid TAB name
--                              external numbers of at least min_match digits,
--                              key = their last min_match digits
-- A cache file holds the index of every listed book with a header:
--   pbl-lookup-index 1
--   settings FINGERPRINT
--   book ID MODIFIED BUILT      one a book: its modification time when read,
--                               and the time (seconds) the reading began
-- A book's part is trusted only while the book's modification time is the
-- one recorded and the reading began in a later second than that change
-- (the times count seconds, so a change in the second of the reading may
-- not be in it).
local numbers = require "pbcore.numbers"

local lookup = {}

lookup.MAGIC = "pbl-lookup-index 1"
lookup.INTERNAL_BOOK = 255

local function escape_name(name)
  return (name:gsub("[\\\t\n\r]", {["\\"] = "\\\\", ["\t"] = "\\t", ["\n"] = "\\n", ["\r"] = "\\r"}))
end

local function unescape_name(name)
  return (name:gsub("\\(.)", {["\\"] = "\\", t = "\t", n = "\n", r = "\r"}))
end

-- Adds the index lines of the entries of one book to lines (a list).
function lookup.index_lines(lines, book, entries, settings)
  local normalise, n = numbers.normalise, settings.min_match
  for _, entry in ipairs(entries) do
    local tail = "\t" .. book .. "\t" .. (entry.uid or 0) .. "\t" .. escape_name(entry.name or "")
    for _, record in ipairs(entry.numbers or {}) do
      local value, kind = normalise(record.number, settings, false)
      if value then
        lines[#lines + 1] = "=" .. value .. "\t" .. kind .. tail
        local digits = numbers.digits(value)
        if numbers.external[kind] and #digits >= n then
          lines[#lines + 1] = "~" .. digits:sub(-n) .. "\t" .. value .. "\t" .. kind .. tail
        end
      end
    end
  end
  return lines
end

-- The records of text whose line begins with prefix: each as the list of
-- its tab-separated fields after the prefix.
local function records(text, prefix)
  local found, pattern, from = {}, "\n" .. prefix, 1
  while true do
    local at = text:find(pattern, from, true)
    if not at then return found end
    local stop = text:find("\n", at + 1, true) or #text + 1
    local fields = {}
    for field in (text:sub(at + #pattern, stop - 1) .. "\t"):gmatch("([^\t]*)\t") do fields[#fields + 1] = field end
    found[#found + 1] = fields
    from = stop
  end
end

-- Keeps the better of two candidates: the longer match, then the lower book,
-- then the lower uid.
local function better(a, b)
  if not a then return b end
  if b.length ~= a.length then return b.length > a.length and b or a end
  if b.book ~= a.book then return b.book < a.book and b or a end
  return b.uid < a.uid and b or a
end

local function candidate(book, uid, name, length)
  return {book = tonumber(book), uid = tonumber(uid), name = unescape_name(name or ""), length = length}
end

-- Finds the entry of a number in index texts (a list; each text holds index
-- lines, each after a line end).  book limits the search to one book.
-- Returns {name, book, uid, match = "exact" or "suffix", digits = the
-- length of a suffix match}, or nil.
function lookup.find(texts, number, settings, book)
  local value, kind = numbers.normalise(number, settings, true)
  if not value then return nil end
  local best
  for _, text in ipairs(texts) do
    for _, f in ipairs(records(text, "=" .. value .. "\t")) do
      -- f: kind, book, uid, name
      local same_kind = (f[1] == "internal") == (kind == "internal")
      if same_kind and (not book or tonumber(f[2]) == book) then
        best = better(best, candidate(f[2], f[3], f[4], math.huge))
      end
    end
  end
  if best then
    best.match, best.length = "exact", nil
    return best
  end
  local digits, n = numbers.digits(value), settings.min_match
  if not numbers.external[kind] or #digits < n then return nil end
  for _, text in ipairs(texts) do
    for _, f in ipairs(records(text, "~" .. digits:sub(-n) .. "\t")) do
      -- f: value, kind, book, uid, name
      if numbers.may_match_by_suffix(kind, f[2]) and (not book or tonumber(f[3]) == book) then
        local length = numbers.common_suffix(digits, numbers.digits(f[1]))
        if length >= n then best = better(best, candidate(f[3], f[4], f[5], length)) end
      end
    end
  end
  if best then
    best.match, best.digits, best.length = "suffix", best.length, nil
  end
  return best
end

-- Reading a cache file ------------------------------------------------------

-- The header of a cache text: the settings fingerprint and the books, by id,
-- as {modified, built}; nil when the text is no cache of this form.
function lookup.parse_header(text)
  if text:sub(1, #lookup.MAGIC + 1) ~= lookup.MAGIC .. "\n" then return nil end
  local fingerprint = text:match("\nsettings ([^\n]*)\n")
  if not fingerprint then return nil end
  local books = {}
  for id, modified, built in text:gmatch("\nbook (%-?%d+) (%-?%d+) (%-?%d+)") do
    books[tonumber(id)] = {modified = tonumber(modified), built = tonumber(built)}
  end
  return fingerprint, books
end

-- True when the cached part of a book may answer: the book is unchanged
-- since, and the reading began in a later second than its last change.
function lookup.trusted(cached, modified)
  return cached ~= nil and cached.modified == modified and cached.built > modified
end

-- The index lines of a cache text by book: a table from book id to list.
function lookup.lines_by_book(text)
  local by_book = {}
  for line in text:gmatch("\n([=~][^\n]*)") do
    local book = line:match(line:sub(1, 1) == "=" and "^=[^\t]*\t[^\t]*\t(%d+)\t"
                                                   or "^~[^\t]*\t[^\t]*\t[^\t]*\t(%d+)\t")
    book = tonumber(book)
    if book then
      by_book[book] = by_book[book] or {}
      table.insert(by_book[book], line)
    end
  end
  return by_book
end

-- The cache text of the books' parts: parts maps a book id to
-- {modified, built, lines}.
function lookup.cache_text(fingerprint, parts)
  local ids = {}
  for id in pairs(parts) do ids[#ids + 1] = id end
  table.sort(ids)
  local out = {lookup.MAGIC, "settings " .. fingerprint}
  for _, id in ipairs(ids) do
    out[#out + 1] = string.format("book %d %d %d", id, parts[id].modified, parts[id].built)
  end
  for _, id in ipairs(ids) do
    for _, line in ipairs(parts[id].lines) do out[#out + 1] = line end
  end
  return table.concat(out, "\n") .. "\n"
end

-- The index text of entries that are not cached (book 255, read for each
-- internal lookup): the lines after a line end, as find searches them.
function lookup.index_text(book, entries, settings)
  local lines = lookup.index_lines({}, book, entries, settings)
  if #lines == 0 then return "\n" end
  return "\n" .. table.concat(lines, "\n") .. "\n"
end

return lookup
