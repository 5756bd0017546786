-- The state of a book or an entry as a page showed it: hidden fields of the
-- page's forms (bound by their token, pbweb.token), and the check that the
-- book or entry is still in that state when the form comes back.  A book
-- is named by its id, which the store gives to a new book once the old one
-- is deleted, so its state is its name and modification time.  The entry
-- table has no modification time: an entry's state is its name and a
-- digest of every field it has (its position in the book apart, which
-- changes when entries before it go).
local text = require "pbcore.text"
local sha256 = require "pbweb.sha256"

local M = {}

local function canonical(value, out)
  if type(value) ~= "table" then
    -- A number with every digit: on a float Lua tostring writes 12345678
    -- and 12345679 alike (1.234568e+07).
    local shown = type(value) == "number" and text.number(value) or tostring(value)
    out[#out + 1] = type(value) .. ":" .. string.format("%q", shown)
    return
  end
  local keys = {}
  for key in pairs(value) do
    if key ~= "idx" then keys[#keys + 1] = key end
  end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  out[#out + 1] = "{"
  for _, key in ipairs(keys) do
    out[#out + 1] = tostring(key) .. "="
    canonical(value[key], out)
    out[#out + 1] = ";"
  end
  out[#out + 1] = "}"
end

-- A digest of everything an entry table holds but its index.
function M.entry_digest(entry)
  local out = {}
  canonical(entry, out)
  return sha256.hex(sha256.digest(table.concat(out))):sub(1, 32)
end

-- The hidden {name, value} pairs of a book record {id, name, modified}.
-- The time is written with every digit: as tostring writes it on a float
-- Lua, a change within 1000 seconds would not show.
function M.book_pairs(book)
  return { { "shown_name", book.name }, { "shown_modified", text.number(book.modified) } }
end

function M.entry_pairs(entry)
  return { { "shown_name", entry.name or "" }, { "shown_state", M.entry_digest(entry) } }
end

-- The pairs of list, then those of more, in a new list.
function M.with(list, more)
  local all = {}
  for _, pair in ipairs(list) do all[#all + 1] = pair end
  for _, pair in ipairs(more or {}) do all[#all + 1] = pair end
  return all
end

-- The hidden fields of a form about book `id`: the id, then the state of
-- its record as shown (none for the internal numbers book, which has no
-- record and is never deleted), then the extra pairs.
function M.book_hidden(id, book, extra)
  return M.with(M.with({ { "book", id } }, book and M.book_pairs(book)), extra)
end

-- The same pairs again from a sent form (a form shown again keeps the
-- state of the page it was first shown from).
function M.pairs_from(form, first)
  local list = {}
  for _, name in ipairs({ "shown_name", "shown_modified", "shown_state" }) do
    local value = first(form, name)
    if value then list[#list + 1] = { name, value } end
  end
  return list
end

local function when(modified)
  return os.date("!%Y-%m-%d %H:%M:%S UTC", tonumber(modified) or 0)
end

local function quoted(text)
  return "“" .. tostring(text) .. "”"
end

-- nil when the book is as the form showed it, else what changed.
function M.book_change(form, first, book)
  if not book then return "the book was deleted since the page was shown" end
  local name, modified = first(form, "shown_name"), first(form, "shown_modified")
  if not name or not modified then return "the form does not say which state of the book it showed" end
  local changes = {}
  if name ~= book.name then
    changes[#changes + 1] = "its name was " .. quoted(name) .. " and is " .. quoted(book.name) .. " now"
  end
  if modified ~= text.number(book.modified) then
    changes[#changes + 1] = "it was changed at " .. when(book.modified) .. " (the page showed it as of " ..
                            when(modified) .. ")"
  end
  if #changes == 0 then return nil end
  return "the book changed since the page was shown: " .. table.concat(changes, "; ")
end

-- A new entry's form names its book, whose id a new book may have taken by
-- the time it is sent: the state is the book's name.
function M.new_entry_pairs(book_name)
  return { { "shown_name", book_name } }
end

function M.book_name_change(form, first, book_name)
  local name = first(form, "shown_name")
  if not name then return "the form does not say which book it showed" end
  if name == book_name then return nil end
  return "the book was " .. quoted(name) .. " when the form was shown and is " .. quoted(book_name) ..
         " now (it may have been deleted and another made with its id)"
end

-- nil when the entry is as the form showed it, else what changed.
function M.entry_change(form, first, entry)
  local name, state = first(form, "shown_name"), first(form, "shown_state")
  if not name or not state then return "the form does not say which state of the entry it showed" end
  if state == M.entry_digest(entry) then return nil end
  if name ~= (entry.name or "") then
    return "the entry changed since the page was shown: its name was " .. quoted(name) .. " and is " ..
           quoted(entry.name or "") .. " now"
  end
  return "the entry changed since the page was shown: its numbers, e-mail addresses or other fields are not " ..
         "what the page showed"
end

return M
