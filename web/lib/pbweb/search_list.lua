-- The rows that a search shows: the entries of one book, or of several,
-- that a search text matches, in the order asked for, and the entries of
-- one page of them read from the store.
local book_index = require "pbweb.book_index"
local search = require "pbweb.search"

local M = {}

-- The number normaliser and the name of its settings, or nil.
local function normaliser()
  return nil, "none"
end

local function in_rank_order(hits, index, book, found)
  local by_rank = {}
  for k in pairs(hits) do
    local uid, idx, rank = book_index.record(index, k)
    by_rank[rank] = { book = book, uid = uid, idx = idx }
  end
  for rank = 1, index.count do
    if by_rank[rank] then found[#found + 1] = by_rank[rank] end
  end
end

local function in_name_order(hits, index, book, found)
  for k = 1, index.count do
    local key = hits[k]
    if key then
      local uid, idx = book_index.record(index, k)
      found[#found + 1] = { book = book, uid = uid, idx = idx, key = key, k = k }
    end
  end
end

-- Across books: by name key, entries without a name (key "") last, then
-- by book id, then in each book's own name order.
local function across_books(a, b)
  if (a.key == "") ~= (b.key == "") then return b.key == "" end
  if a.key ~= b.key then return a.key < b.key end
  if a.book ~= b.book then return a.book < b.book end
  return a.k < b.k
end

-- The matches of text in the books (a list of {id =, modified =}, the
-- modification time nil for book 255): a list of {book, uid, idx}.  sort
-- is "name" or, for a single book, "modified".
function M.find(pb, books, text, sort)
  local normalise, settings = normaliser()
  local query = search.query(text, normalise)
  local found = {}
  if not query then return found end
  for _, book in ipairs(books) do
    local index = book_index.of_book(pb, book.id, book.modified, normalise, settings)
    local hits = search.matches(index, query)
    if sort == "modified" and #books == 1 then
      in_rank_order(hits, index, book.id, found)
    else
      in_name_order(hits, index, book.id, found)
    end
  end
  if #books > 1 then table.sort(found, across_books) end
  return found
end

-- The rows of the page's matches: {entry =, book =} as pbweb.rows makes
-- them; an entry deleted since the search is left out.
function M.read(pb, matches)
  local list = {}
  for _, match in ipairs(matches) do
    local entry
    if match.uid ~= 0 then entry = pb.read_entry_by_uid(match.uid, match.book)
    else entry = pb.read_entry(match.idx, match.book) end
    if next(entry) ~= nil then list[#list + 1] = { entry = entry, book = match.book } end
  end
  return list
end

return M
