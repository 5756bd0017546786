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
-- The index is a text of one line an entry, so that a lookup searches it
-- with plain string searches and needs no parsing:
--   ("~" KEY TAB "=" VALUE TAB KIND TAB)...  "|" BOOK TAB UID TAB NAME
-- one KEY, VALUE, KIND a number of the entry.  VALUE is the normalised
-- number, KIND the letter of its kind (kind_letters: i, n, l, s, x for
-- internal), KEY its last min_match digits for an external number of at
-- least min_match digits, else empty.  An exact match searches
-- "=" VALUE TAB, a suffix match "~" KEY TAB "="; the entry's fields follow
-- the first "|" after the match.  Names are written with tab, line end and
-- backslash escaped, so neither search can match inside a name.
-- A cache file holds the index of every listed book with a header:
--   pbl-lookup-index 4
--   settings FINGERPRINT
--   book ID MODIFIED BUILT      one a book: its modification time when read,
--                               and the time (seconds) the reading began
-- A book's part is trusted only while the book's modification time is the
-- one recorded and the reading began in a later second than that change
-- (the times count seconds, so a change in the second of the reading may
-- not be in it).
local freshness = require "pbcore.freshness"
local numbers = require "pbcore.numbers"
local text_number = require("pbcore.text").number

local lookup = {}

lookup.MAGIC = "pbl-lookup-index 4"
lookup.INTERNAL_BOOK = 255

local function escape_name(name)
  if not string.find(name, "[\\\t\n\r]") then return name end
  return (name:gsub("[\\\t\n\r]", {["\\"] = "\\\\", ["\t"] = "\\t", ["\n"] = "\\n", ["\r"] = "\\r"}))
end

local function unescape_name(name)
  return (name:gsub("\\(.)", {["\\"] = "\\", t = "\t", n = "\n", r = "\r"}))
end

local external = numbers.external
local byte, concat, find, gmatch, match, sub =
  string.byte, table.concat, string.find, string.gmatch, string.match, string.sub

-- The kinds as the index writes them, and back.
local kind_letters = {international = "i", national = "n", ["local"] = "l", short = "s", internal = "x"}
local letter_kinds, kind_tabs, kind_then_number = {}, {}, {}
for kind, letter in pairs(kind_letters) do
  letter_kinds[letter] = kind
  kind_tabs[kind] = "\t" .. letter .. "\t"
  -- A number's kind and the start of the entry's next number, one piece.
  kind_then_number[kind] = "\t" .. letter .. "\t~"
end

-- Adds the index lines of the entries of one book to chunks, each name
-- through escape (nil: as it is), and returns the names.
local function add_lines(chunks, book, entries, settings, escape)
  local normalise, n = numbers.normalise, settings.min_match
  local count, book_text = #chunks, "|" .. book .. "\t"
  -- A number's kind and the start of the entry's fields, one piece.
  local kind_then_entry = {}
  for kind, tab in pairs(kind_tabs) do kind_then_entry[kind] = tab .. book_text end
  local names, named = {}, 0
  -- Numeric loops: ipairs would add a call for every entry and number.
  for i = 1, #entries do
    local entry = entries[i]
    local records, last_kind = entry.numbers or {}, nil
    for j = 1, #records do
      local value, kind = normalise(records[j].number, settings, false)
      if value then
        -- The key: the last n digits of an external number of n or more
        -- (only an international value starts with "+").
        local digits = kind == "international" and #value - 1 or #value
        chunks[count + 1] = last_kind and kind_then_number[last_kind] or "\n~"
        chunks[count + 2] = external[kind] and digits >= n and sub(value, -n) or ""
        chunks[count + 3] = "\t="
        chunks[count + 4] = value
        count, last_kind = count + 4, kind
      end
    end
    if last_kind then
      local uid, name = entry.uid or 0, entry.name or ""
      -- Written as they are, numbers keep 7 digits where they are floats.
      if uid >= 1e7 or uid <= -1e7 then uid = text_number(uid) end
      named = named + 1
      names[named] = name
      chunks[count + 1] = kind_then_entry[last_kind]
      chunks[count + 2] = uid
      chunks[count + 3] = "\t"
      chunks[count + 4] = escape and escape(name) or name
      count = count + 4
    end
  end
  return names
end

-- Adds the index lines of the entries of one book to chunks, a list whose
-- concatenation is the lines, each after a line end.  The pieces go in as
-- they are, joined once by whoever writes the text: an index build makes
-- few strings of its own.  Names rarely hold a tab, line end or
-- backslash: plain searches of all of them joined find whether any name
-- needs escaping, and only then are the lines made again with escapes.
function lookup.index_chunks(chunks, book, entries, settings)
  local start = #chunks
  local all = concat(add_lines(chunks, book, entries, settings, nil))
  if find(all, "\\", 1, true) or find(all, "\t", 1, true) or find(all, "\n", 1, true) or find(all, "\r", 1, true) then
    for at = #chunks, start + 1, -1 do chunks[at] = nil end
    add_lines(chunks, book, entries, settings, escape_name)
  end
  return chunks
end

-- The record of an index line from just after a match to the line's end:
-- the fields up to the end of its number (a list) and the entry's fields
-- (book, uid, name); nil for a line that is no index line.
local function record(line)
  local bar = find(line, "|", 1, true)
  if not bar then return nil end
  local fields = {}
  for field in gmatch(sub(line, 1, bar - 1), "([^\t]*)\t") do
    if byte(field, 1) == 126 then break end  -- "~": the next number
    fields[#fields + 1] = field
  end
  local book, uid, name = match(sub(line, bar + 1), "^(%d+)\t(%-?%d+)\t(.*)$")
  if not book then return nil end
  return {fields = fields, book = tonumber(book), uid = tonumber(uid), name = name}
end

-- The text from start to the end of its line.
local function to_line_end(text, start)
  local stop = find(text, "\n", start, true)
  return sub(text, start, stop and stop - 1 or -1)
end

-- The records at each place where the texts hold pattern, which holds no
-- line end and whose first character occurs in it once.  The texts go in
-- pairs: the second continues the last line of the first (a read of the
-- cache file and the rest of its line), so a match may also run from the
-- end of the first into the second.
local function records(texts, pattern)
  local found, length, first = {}, #pattern, sub(pattern, 1, 1)
  local function add(line)
    found[#found + 1] = record(line)
  end
  for k = 1, #texts, 2 do
    local text, rest = texts[k], texts[k + 1] or ""
    local at = find(text, pattern, 1, true)
    while at do
      local start = at + length
      local stop = find(text, "\n", start, true)
      add(stop and sub(text, start, stop - 1) or to_line_end(sub(text, start) .. rest, 1))
      at = find(text, pattern, start, true)
    end
    if rest ~= "" then
      local tail = #text - length + 2
      if tail < 1 then tail = 1 end
      if find(text, first, tail, true) then
        -- A match across the cut starts in the last length - 1 characters.
        local left = sub(text, tail)
        local seam = left .. sub(rest, 1, length - 1)
        at = find(seam, pattern, 1, true)
        while at and at <= #left do
          add(to_line_end(rest, at + length - #left))
          at = find(seam, pattern, at + 1, true)
        end
      end
      at = find(rest, pattern, 1, true)
      while at do
        add(to_line_end(rest, at + length))
        at = find(rest, pattern, at + length, true)
      end
    end
  end
  return found
end

-- Keeps the better of two candidates: the longer match, then the lower book,
-- then the lower uid.
local function better(a, b)
  if not a then return b end
  if b.length ~= a.length then return b.length > a.length and b or a end
  if b.book ~= a.book then return b.book < a.book and b or a end
  return b.uid < a.uid and b or a
end

local function candidate(record, length)
  return {book = record.book, uid = record.uid, name = unescape_name(record.name or ""), length = length}
end

-- Finds the entry of a number in index texts (a list of texts that hold
-- index lines, in pairs as records reads them).  book limits the search to one book.
-- Returns {name, book, uid, match = "exact" or "suffix", digits = the
-- length of a suffix match}, or nil.
-- An external number of min_match digits or more takes one search, of its
-- key: an entry that holds the very number has the same key, so the exact
-- matches are among the suffix matches' candidates.  Other numbers match
-- only exactly.
function lookup.find(texts, number, settings, book)
  local value, kind = numbers.normalise(number, settings, true)
  if not value then return nil end
  local digits, n = numbers.digits(value), settings.min_match
  local keyed = numbers.external[kind] and #digits >= n
  local pattern = keyed and "~" .. sub(digits, -n) .. "\t=" or "=" .. value .. "\t"
  local internal = kind == "internal"
  local exact, best
  local found = records(texts, pattern)
  for i = 1, #found do
    local r = found[i]
    if not book or r.book == book then
      local f = r.fields
      if not keyed then
        -- f: kind
        if (f[1] == "x") == internal then exact = better(exact, candidate(r, math.huge)) end
      elseif f[1] == value then
        -- f: value, kind
        exact = better(exact, candidate(r, math.huge))
      elseif numbers.may_match_by_suffix(kind, letter_kinds[f[2]]) then
        local length = numbers.common_suffix(digits, numbers.digits(f[1]))
        if length >= n then best = better(best, candidate(r, length)) end
      end
    end
  end
  if exact then
    exact.match, exact.length = "exact", nil
    return exact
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
  -- The header ends where the first index line begins.
  text = text:sub(1, (text:find("\n~", 1, true) or #text))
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
  return cached ~= nil and freshness.trusted(cached.modified, cached.built, modified)
end

-- The index lines of a cache text by book: a table from book id to a list
-- of chunks (each line after its line end), as index_chunks makes them.
function lookup.chunks_by_book(text)
  local by_book = {}
  for line, book in text:gmatch("(\n~[^\n|]*|(%d+)\t[^\n]*)") do
    book = tonumber(book)
    by_book[book] = by_book[book] or {}
    table.insert(by_book[book], line)
  end
  return by_book
end

-- The cache text of the books' parts: parts maps a book id to
-- {modified, built, chunks}.
function lookup.cache_text(fingerprint, parts)
  local ids = {}
  for id in pairs(parts) do ids[#ids + 1] = id end
  table.sort(ids)
  local out = {lookup.MAGIC, "\nsettings ", fingerprint}
  for _, id in ipairs(ids) do
    out[#out + 1] = string.format("\nbook %d %d %d", id, parts[id].modified, parts[id].built)
  end
  for _, id in ipairs(ids) do
    local chunks = parts[id].chunks
    for i = 1, #chunks do out[#out + 1] = chunks[i] end
  end
  out[#out + 1] = "\n"
  return table.concat(out)
end

-- The index text of entries that are not cached (book 255, read for each
-- internal lookup): the lines after a line end, as find searches them.
function lookup.index_text(book, entries, settings)
  return table.concat(lookup.index_chunks({}, book, entries, settings)) .. "\n"
end

return lookup
