-- Caller-ID lookup over the module, with the index cached in a file of the
-- phone features' folder (pbhost.places; pbcore.lookup describes the
-- matching and the file).  A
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

-- The books whose part of the cache must be read again (a list of book
-- records), and whether the cache holds a book that is no longer listed.
local function stale_books(list, cached, wanted)
  local stale, listed = {}, {}
  for _, book in ipairs(list) do
    listed[book.id] = true
    if (wanted == nil or wanted[book.id]) and not lookup.trusted(cached[book.id], book.modified) then
      stale[#stale + 1] = book
    end
  end
  for id in pairs(cached) do
    if not listed[id] then return stale, true end
  end
  return stale, false
end

-- The index part of one book, read now.
local function book_part(pb, book, settings)
  local built = os.time()
  local entries = read_for_index(pb, book.id)
  -- A failed read is searched but never trusted.
  if not entries then entries, built = {}, book.modified end
  return {modified = book.modified, built = built, chunks = lookup.index_chunks({}, book.id, entries, settings)}
end

-- The cache file in pieces, or nil when there is none: reads of PIECE
-- bytes, each followed by the rest of its last line (with its line end;
-- empty at the end of the file), as pbcore.lookup.find searches them.
-- Reads of that size make one string each, where reading the whole file
-- at once copies it over and over while its buffer grows, and no piece is
-- joined to the rest of its line.
local PIECE = 8192

local function read_pieces(path)
  local file = path and io.open(path, "rb")
  if not file then return nil end
  local pieces = {}
  while true do
    local piece, rest = file:read(PIECE, "*l")
    if not piece then break end
    pieces[#pieces + 1] = piece
    pieces[#pieces + 1] = rest and rest .. "\n" or ""
  end
  file:close()
  return pieces
end

-- The cache texts to search for the books wanted (a set of ids; nil: every
-- listed book), their parts read again where not trusted, and whether they
-- changed.  An unchanged cache is searched as it is, without parsing it.
local function fresh_index(pb, settings, wanted)
  local path = places.lookup_cache()
  local pieces = read_pieces(path)
  local fingerprint = numbers.fingerprint(settings)
  local cached_fingerprint, cached
  if pieces and pieces[1] then
    -- The header ends where the first index line begins, almost always in
    -- the first piece.
    local first = pieces[1]
    if pieces[2] and not string.find(first, "\n~", 1, true) then first = table.concat(pieces) end
    cached_fingerprint, cached = lookup.parse_header(first)
  end
  if cached_fingerprint ~= fingerprint then cached, pieces = {}, nil end
  local list = pb.get_book_list()
  local stale, vanished = stale_books(list, cached, wanted)
  if #stale == 0 and not vanished then return pieces or {}, false end
  local parts = {}
  local old_chunks = pieces and lookup.chunks_by_book(table.concat(pieces)) or {}
  for _, book in ipairs(list) do
    local entry = cached[book.id]
    if entry then
      parts[book.id] = {modified = entry.modified, built = entry.built, chunks = old_chunks[book.id] or {}}
    end
  end
  for _, book in ipairs(stale) do parts[book.id] = book_part(pb, book, settings) end
  return {lookup.cache_text(fingerprint, parts), ""}, true, path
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
    texts[2] = ""
  end
  if book ~= lookup.INTERNAL_BOOK then
    local pieces, changed, path = fresh_index(pb, settings, book and {[book] = true})
    if changed and path then files.replace(path, pieces[1]) end
    for i = 1, #pieces do texts[#texts + 1] = pieces[i] end
  end
  return lookup.find(texts, number, settings, book)
end

return caller_id
