-- Caller-ID lookup over the module, with the index cached in a file beside
-- the database (pbcore.lookup describes the matching and the file).  A
-- book's part of the index is read again when the book's modification time
-- (get_book_list) differs from the one recorded, or when it was read in the
-- same second as the book's last change.  Book 255 is not listed, so its
-- (few, internal) numbers are read for each internal lookup instead.
local files = require "pbhost.files"
local lookup = require "pbcore.lookup"
local number_settings = require "pbhost.number_settings"
local numbers = require "pbcore.numbers"
local places = require "pbhost.places"

local caller_id = {}

-- Reads one book for the index: its entries in store order, or nil when
-- the read failed (an empty result of a book whose first entry exists).
local function read_for_index(pb, book)
  local entries = pb.read_book(0, 0, pb.sort_by_name, book)
  if #entries == 0 and next(pb.read_entry(0, book)) ~= nil then return nil end
  return entries
end

-- The parts of the cache for the books wanted (a set of ids; nil: every
-- listed book), read again where not trusted.  Returns the cache text to
-- search and whether it changed.
local function fresh_index(pb, settings, wanted)
  local path = places.lookup_cache()
  local text = path and files.read(path) or nil
  local fingerprint = numbers.fingerprint(settings)
  local cached_fingerprint, cached = nil, {}
  if text then cached_fingerprint, cached = lookup.parse_header(text) end
  if cached_fingerprint ~= fingerprint then cached, text = {}, nil end
  local parts, old_lines, changed = {}, nil, false
  for _, book in ipairs(pb.get_book_list()) do
    local id, entry = book.id, cached[book.id]
    if (wanted == nil or wanted[id]) and not lookup.trusted(entry, book.modified) then
      local built = os.time()
      local entries = read_for_index(pb, id)
      -- A failed read is searched but never trusted.
      if not entries then entries, built = {}, book.modified end
      parts[id] = {modified = book.modified, built = built,
                   lines = lookup.index_lines({}, id, entries, settings)}
      changed = true
    elseif entry then
      old_lines = old_lines or lookup.lines_by_book(text)
      parts[id] = {modified = entry.modified, built = entry.built, lines = old_lines[id] or {}}
    end
  end
  for id in pairs(cached) do
    if not parts[id] then changed = true end
  end
  if not changed then return text, false end
  return lookup.cache_text(fingerprint, parts), true, path
end

-- Looks the number up, in one book or every book (book nil).  Returns the
-- match (pbcore.lookup.find), or nil; nil and a message when the settings
-- cannot be read.  A cache that cannot be written is only a lost speed-up.
function caller_id.find(pb, number, book)
  local settings, problem = number_settings.load()
  if not settings then return nil, problem end
  local _, kind = numbers.normalise(number, settings, true)
  if not kind then return nil end
  local texts = {}
  if kind == "internal" and (book == nil or book == lookup.INTERNAL_BOOK) then
    texts[1] = lookup.index_text(lookup.INTERNAL_BOOK, pb.read_internal_numbers_book(0, pb.sort_by_name),
                                 settings)
  end
  if book ~= lookup.INTERNAL_BOOK then
    local text, changed, path = fresh_index(pb, settings, book and {[book] = true})
    if changed and path then files.replace(path, text) end
    texts[#texts + 1] = text or ""
  end
  return lookup.find(texts, number, settings, book)
end

return caller_id
