-- What a search text matches: a part of an entry's name (ASCII letters
-- without regard to case, every other byte exactly), or, when the text
-- looks like a phone number, a part of one of the entry's numbers.
-- Numbers compare by their dialled characters (digits, "*", "#"), so that
-- "30 1234" finds "+49 (30) 1234"; with a number normaliser they also
-- compare in their normalised form, so that "030 1234" finds
-- "+49 30 1234" where the country is 49.
--
-- The entries a search runs over come as an index (pbweb.book_index): one
-- line per entry with its name in matching form and one with its numbers'
-- keys, so that a search scans two strings instead of reading the book.
local M = {}

M.MAX_LENGTH = 100

-- The form of a name that a search compares with.  Lua's string.lower
-- changes only ASCII letters in the C locale that the pages run in, which
-- is the rule: other bytes, UTF-8 included, must match exactly.  Line
-- breaks and other control characters become spaces (the index is a text
-- of lines).
function M.name_key(name)
  if name == nil then return "" end
  return (tostring(name):lower():gsub("%c", " "))
end

-- The dialled characters of a number: digits, "*" and "#".
function M.number_key(number)
  return (tostring(number):gsub("[^%d*#]", ""))
end

-- The keys of an entry's numbers, separated by spaces: each number's
-- dialled characters, and its normalised form where normalise(number)
-- gives one (without its "+").
function M.numbers_key(entry, normalise)
  local keys = {}
  for _, record in ipairs(entry.numbers or {}) do
    if type(record.number) == "string" then
      local key = M.number_key(record.number)
      keys[#keys + 1] = key
      local normal = normalise and normalise(record.number)
      normal = normal and M.number_key(normal)
      if normal and normal ~= key then keys[#keys + 1] = normal end
    end
  end
  return table.concat(keys, " ")
end

-- A query from the search text (already checked as text), or nil for an
-- empty one: the name key, and the number keys when the text has digits
-- and nothing but what people type in numbers.
function M.query(text, normalise)
  if text == nil or text == "" then return nil end
  local query = { text = text, name = M.name_key(text) }
  if text:find("%d") and text:find("^[%d%s%+%-%./()*#]+$") then
    query.number = M.number_key(text)
    local normal = normalise and normalise(text)
    if normal then
      normal = M.number_key(normal)
      if normal ~= query.number then query.normal = normal end
    end
  end
  return query
end

-- Marks in hits the number (from 1) of every line of block that holds
-- key.  The search runs over the whole text, so that lines without the key
-- cost no Lua at all; a key never holds a line break, so a match never
-- spans two lines.
local function mark_lines(block, key, hits)
  if not key or key == "" then return end
  local k, counted, from = 1, 1, 1
  while true do
    local at = block:find(key, from, true)
    if not at then return end
    local _, breaks = block:sub(counted, at):gsub("\n", "")
    k = k + breaks
    hits[k] = true
    local line_end = block:find("\n", at, true)
    if not line_end then return end
    k, counted, from = k + 1, line_end + 1, line_end + 1
  end
end

-- The positions (in the index's name order, from 1) of the entries of an
-- index that the query matches, as a set; with_keys maps each to the
-- entry's name key instead (to order the matches of several books).
function M.matches(index, query, with_keys)
  local hits = {}
  mark_lines(index.numbers, query.number, hits)
  mark_lines(index.numbers, query.normal, hits)
  mark_lines(index.names, query.name, hits)
  if with_keys then
    local k = 0
    for line in index.names:gmatch("([^\n]*)\n") do
      k = k + 1
      if hits[k] then hits[k] = line end
    end
  end
  return hits
end

return M
