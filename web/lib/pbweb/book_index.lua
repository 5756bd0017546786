-- The index of a book: its entries in name order, each with its name and
-- number keys (pbweb.search), its unique id, its index and its place in
-- modification-time order; the same entries in modification-time order;
-- and where the internal numbers (book 255) fall among them in that order.
-- A search scans the index instead of reading and converting every entry
-- of the book, and a book page reads only the entries it shows
-- (pbcore.views), which is what keeps both within a page's time at 10,000
-- entries.
--
-- The index is kept as a file per book in the folder PB_WEB_CACHE (made
-- by scripts/serve.sh inside the server's state folder) and made again
-- from the book whenever the book's modification time differs from the one
-- it was made at, or it was made in the same second (pbcore.freshness).
-- Book 255 has no modification time: its index is made every time (the
-- internal numbers book is small), and the placement of its entries in
-- another book's index is checked against the book as it is whenever a
-- page uses it.  Without the folder every search makes the indexes it
-- needs, and the book pages read through the module alone.
--
-- The file (FORMAT) is one header line, "pbweb-search-index 2 book=ID
-- modified=TIME built=TIME count=N names=BYTES numbers=BYTES
-- internal=BYTES settings=TEXT", and then, in name order, the entries'
-- name keys and number keys (a line each), their records (RECORD: unique
-- id, index in the book and place in modification-time order, 30 bytes
-- each), the name-order position of each place in modification-time order
-- (PLACE, 8 bytes each) and the placement of book 255's entries (a line
-- each: how many of the book's entries stand before it in the merged
-- order, -1 where the merged read leaves it out, and its fingerprint).
-- A file whose sizes do not add up is made again.
local files = require "pbhost.files"
local freshness = require "pbcore.freshness"
local number_settings = require "pbhost.number_settings"
local numbers = require "pbcore.numbers"
local order = require "pbcore.order"
local search = require "pbweb.search"
local views = require "pbcore.views"

local M = {}

local FORMAT = "pbweb-search-index 2"
-- %.0f rather than %d: the device's Lua has floating-point numbers only.
local RECORD = "%11.0f%11.0f%7.0f\n"
local RECORD_SIZE = 30
local PLACE = "%7.0f\n"
local PLACE_SIZE = 8

M.INTERNAL_BOOK = 255

-- The number normaliser of the number settings (pbl number-settings) and
-- a text that changes with them; without readable settings numbers match
-- by their digits alone.
function M.normaliser()
  local settings = number_settings.load()
  if not settings then return nil, "none" end
  local function normalise(text)
    local value = numbers.normalise(text, settings)
    return value
  end
  return normalise, (numbers.fingerprint(settings):gsub("[^%w,+*#]", "_"))
end

-- The entries of the book newest first and the placement of book 255's.
local function read_entries(pb, book)
  if book == M.INTERNAL_BOOK then return pb.read_internal_numbers_book(0, pb.sort_by_modified), {} end
  return views.modification_order(pb, book)
end

-- The rows of the entries in name order, each with its place in
-- modification-time order.  The store keeps a book in name order, so the
-- entry indexes give it; a book that is not is sorted.
local function in_name_order(entries, book)
  local rank_of, last = {}, -1
  for rank, entry in ipairs(entries) do
    local idx = entry.idx or 0
    rank_of[idx] = rank
    if idx > last then last = idx end
  end
  local rows = {}
  for idx = 0, last do
    local rank = rank_of[idx]
    if rank then rows[#rows + 1] = { entry = entries[rank], book = book, rank = rank } end
  end
  if #rows ~= #entries or not order.is_sorted_by_name(rows) then
    rows = {}
    for rank, entry in ipairs(entries) do rows[rank] = { entry = entry, book = book, rank = rank } end
    table.sort(rows, order.by_name)
  end
  return rows
end

local function placement_text(placement)
  local lines = {}
  for k, placed in ipairs(placement) do
    lines[k] = string.format("%.0f %s\n", placed.before or -1, placed.fingerprint)
  end
  return table.concat(lines)
end

local function placement_of(text)
  local placement = {}
  for before, fingerprint in text:gmatch("(%-?%d+) ([^\n]*)\n") do
    before = tonumber(before)
    placement[#placement + 1] = { before = before >= 0 and before, fingerprint = fingerprint }
  end
  return placement
end

-- The unique id and index of the entry at place k of name order, or of
-- modification-time order; nil past the end or in a damaged index.
function M.by_name(index, k)
  if type(k) ~= "number" or k < 1 or k > index.count then return nil end
  local uid, idx = M.record(index, k)
  return uid, idx
end

function M.by_modified(index, rank)
  if type(rank) ~= "number" or rank < 1 or rank > index.count then return nil end
  local at = (rank - 1) * PLACE_SIZE
  return M.by_name(index, tonumber(index.order:sub(at + 1, at + PLACE_SIZE - 1)))
end

-- The index with what pbcore.views asks of one.
local function with_orders(index)
  index.by_name = function(k) return M.by_name(index, k) end
  index.by_modified = function(rank) return M.by_modified(index, rank) end
  return index
end

-- An index made from the book: {count, names, numbers, records, order,
-- internal}: the texts of one line (or record) per entry, and the
-- placement of book 255 (pbcore.views.modification_order).
function M.build(pb, book, normalise)
  local entries, placement = read_entries(pb, book)
  local names, numbers_keys, records, places = {}, {}, {}, {}
  for k, row in ipairs(in_name_order(entries, book)) do
    local entry = row.entry
    names[k] = search.name_key(entry.name)
    numbers_keys[k] = search.numbers_key(entry, normalise)
    records[k] = RECORD:format(entry.uid or 0, entry.idx or 0, row.rank)
    places[row.rank] = PLACE:format(k)
  end
  local function lines(list) return #list > 0 and (table.concat(list, "\n") .. "\n") or "" end
  return with_orders({ count = #records, names = lines(names), numbers = lines(numbers_keys),
                       records = table.concat(records), order = table.concat(places), internal = placement })
end

-- The entry at position k of the index: unique id, index in the book and
-- place in modification-time order (1 = the most recently changed).
function M.record(index, k)
  local at = (k - 1) * RECORD_SIZE
  local text = index.records:sub(at + 1, at + RECORD_SIZE - 1)
  return tonumber(text:sub(1, 11)), tonumber(text:sub(12, 22)), tonumber(text:sub(23, 29))
end

-- Only the place in modification-time order of the entry at position k.
function M.rank(index, k)
  local at = (k - 1) * RECORD_SIZE
  return tonumber(index.records:sub(at + 23, at + 29))
end

-- Files ----------------------------------------------------------------

-- The folder of the index files, or nil (the tests point it elsewhere).
function M.folder()
  return os.getenv("PB_WEB_CACHE")
end

local function header(book, modified, built, index, internal, settings)
  return string.format("%s book=%d modified=%.0f built=%.0f count=%d names=%d numbers=%d internal=%d settings=%s\n",
                       FORMAT, book, modified, built, index.count, #index.names, #index.numbers, #internal, settings)
end

local function path_of(folder, book)
  return folder .. "/book-" .. book .. ".index"
end

local HEADER = "^" .. FORMAT:gsub("%p", "%%%0") .. " book=(%d+) modified=(%-?%d+) built=(%-?%d+) count=(%d+) " ..
               "names=(%d+) numbers=(%d+) internal=(%d+) settings=(%S*)\n$"

-- The index in the file, when it was made from the book as it is now.
local function load(folder, book, modified, settings)
  local text = files.read(path_of(folder, book))
  if not text then return nil end
  local line_end = text:find("\n", 1, true)
  if not line_end then return nil end
  local b, m, built, count, names, numbers_size, internal, s = text:sub(1, line_end):match(HEADER)
  if not b or tonumber(b) ~= book or s ~= settings or not freshness.trusted(tonumber(m), tonumber(built), modified) then
    return nil
  end
  count, names, numbers_size, internal = tonumber(count), tonumber(names), tonumber(numbers_size), tonumber(internal)
  local at = line_end + 1
  local at_records = at + names + numbers_size
  local at_order = at_records + count * RECORD_SIZE
  local at_internal = at_order + count * PLACE_SIZE
  if #text ~= at_internal + internal - 1 then return nil end
  return with_orders({ count = count, names = text:sub(at, at + names - 1),
                       numbers = text:sub(at + names, at_records - 1), records = text:sub(at_records, at_order - 1),
                       order = text:sub(at_order, at_internal - 1), internal = placement_of(text:sub(at_internal)) })
end

-- The index of a book as it is now.  modified is the book's modification
-- time from get_book_list, read before this call (nil for book 255);
-- settings names the number settings the keys were made with.  With
-- kept_only none is made in the second of the book's last change (it
-- could not be trusted later): nil then, unless one is kept.
function M.of_book(pb, book, modified, normalise, settings, kept_only)
  settings = settings or "none"
  local folder = M.folder()
  if folder == "" or book == M.INTERNAL_BOOK or modified == nil then folder = nil end
  local index = folder and load(folder, book, modified, settings)
  if index then return index end
  local built = os.time()
  if kept_only and not freshness.trusted(modified, built, modified) then return nil end
  index = M.build(pb, book, normalise)
  -- A sorted read that fails gives no entries: such an index is not kept.
  if index.count == 0 and next(pb.read_entry(0, book)) ~= nil then folder = nil end
  if folder then
    -- A file that cannot be written costs the next page a new index.
    local internal = placement_text(index.internal)
    files.replace(path_of(folder, book), header(book, modified, built, index, internal, settings) .. index.names ..
                  index.numbers .. index.records .. index.order .. internal)
  end
  return index
end

-- The index a book page reads its rows by: the kept one, or one made now
-- and kept; nil without the folder (the page then reads through the
-- module), for book 255, and in the second of the book's last change: an
-- index made then would be made again by the next page, so this page
-- reads through the module, which costs less than making it.
function M.for_pages(pb, book, modified)
  local folder = M.folder()
  if not folder or folder == "" or book == M.INTERNAL_BOOK or modified == nil then return nil end
  local normalise, settings = M.normaliser()
  return M.of_book(pb, book, modified, normalise, settings, true)
end

return M
