-- The search index of a book: its entries in name order, each with its
-- name and number keys (pbweb.search), its unique id, its index and its
-- place in modification-time order.  A search scans the index instead of
-- reading and converting every entry of the book, which is what keeps a
-- search of 10,000 entries within a page's time.
--
-- The index is kept as a file per book in the folder PB_WEB_CACHE (made
-- by scripts/serve.sh inside the server's state folder) and made again
-- from the book whenever the book's modification time differs from the
-- one it was made at.  The store keeps that time in seconds, so an index
-- made within the same second as the book's last change is never trusted
-- (a change later in that second would leave the time as it was).  Book
-- 255 has no modification time: its index is made on every search (the
-- internal numbers book is small).  Without the folder every search makes
-- the indexes it needs.
local files = require "pbhost.files"
local search = require "pbweb.search"

local M = {}

local FORMAT = "pbweb-search-index 1"
-- %.0f rather than %d: the device's Lua has floating-point numbers only.
local RECORD = "%11.0f%11.0f%7.0f\n"
local RECORD_SIZE = 30

M.INTERNAL_BOOK = 255

-- Name order as on the book page: by name without regard to ASCII case,
-- entries without a name last, equal names in store order.
local function by_name(a, b)
  if a.named ~= b.named then return a.named end
  if a.key ~= b.key then return a.key < b.key end
  return a.idx < b.idx
end

local function read_entries(pb, book)
  if book == M.INTERNAL_BOOK then return pb.read_internal_numbers_book(0, pb.sort_by_modified) end
  return pb.read_book(0, 0, pb.sort_by_modified, book)
end

-- An index made from the book: {count, names, numbers, records}, the
-- last three texts of one line (or record) per entry.
function M.build(pb, book, normalise)
  local items = {}
  for rank, entry in ipairs(read_entries(pb, book)) do
    items[rank] = { named = entry.name ~= nil, key = search.name_key(entry.name), idx = entry.idx or 0,
                    uid = entry.uid or 0, rank = rank, numbers = search.numbers_key(entry, normalise) }
  end
  table.sort(items, by_name)
  local names, numbers, records = {}, {}, {}
  for k, item in ipairs(items) do
    names[k] = item.key .. "\n"
    numbers[k] = item.numbers .. "\n"
    records[k] = RECORD:format(item.uid, item.idx, item.rank)
  end
  return { count = #items, names = table.concat(names), numbers = table.concat(numbers),
           records = table.concat(records) }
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

local function header(book, modified, built, index, settings)
  return string.format("%s book=%d modified=%.0f built=%.0f count=%d names=%d numbers=%d settings=%s\n", FORMAT, book,
                       modified, built, index.count, #index.names, #index.numbers, settings)
end

local function path_of(folder, book)
  return folder .. "/book-" .. book .. ".index"
end

-- The index in the file, when it was made from the book as it is now.
local function load(folder, book, modified, settings)
  local text = files.read(path_of(folder, book))
  if not text then return nil end
  local line_end = text:find("\n", 1, true)
  if not line_end then return nil end
  local head = text:sub(1, line_end)
  local b, m, built, count, names, numbers, s = head:match(
    "^" .. FORMAT:gsub("%p", "%%%0") .. " book=(%d+) modified=(%-?%d+) built=(%-?%d+) count=(%d+) names=(%d+) numbers=(%d+) settings=(%S*)\n$")
  if not b or tonumber(b) ~= book or tonumber(m) ~= modified or tonumber(built) <= modified or s ~= settings then
    return nil
  end
  count, names, numbers = tonumber(count), tonumber(names), tonumber(numbers)
  if #text ~= line_end + names + numbers + count * RECORD_SIZE then return nil end
  local at = line_end + 1
  return { count = count, names = text:sub(at, at + names - 1),
           numbers = text:sub(at + names, at + names + numbers - 1), records = text:sub(at + names + numbers) }
end

-- The index of a book as it is now.  modified is the book's modification
-- time from get_book_list, read before this call (nil for book 255);
-- settings names the number settings the keys were made with.
function M.of_book(pb, book, modified, normalise, settings)
  settings = settings or "none"
  local folder = M.folder()
  if folder == "" or book == M.INTERNAL_BOOK or modified == nil then folder = nil end
  local index = folder and load(folder, book, modified, settings)
  if index then return index end
  local built = os.time()
  index = M.build(pb, book, normalise)
  if folder then
    -- A file that cannot be written costs the next search a new index.
    files.replace(path_of(folder, book),
                  header(book, modified, built, index, settings) .. index.names .. index.numbers .. index.records)
  end
  return index
end

return M
