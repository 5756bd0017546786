-- The rows that a search shows: the entries of one book, or of several,
-- that a search text matches, in the order asked for, and the entries of
-- one page of them read from the store.
local book_index = require "pbweb.book_index"
local order = require "pbcore.order"
local search = require "pbweb.search"

local M = {}

-- The matches are kept as positions in their book's index: only the
-- page shown reads their records (pbweb.book_index.record) and entries.
local function in_rank_order(hits, index, book, found)
  local by_rank = {}
  for k in pairs(hits) do by_rank[book_index.rank(index, k)] = k end
  for rank = 1, index.count do
    local k = by_rank[rank]
    if k then found[#found + 1] = { book = book, index = index, k = k } end
  end
end

local function in_name_order(hits, index, book, found)
  for k = 1, index.count do
    local key = hits[k]
    if key then found[#found + 1] = { book = book, index = index, k = k, key = key } end
  end
end

-- Across books: by name as the books are ordered (pbcore.order; the keys
-- are folded names, "" for none), then by book id, then in each book's
-- own name order.
local function across_books(a, b)
  local c = order.compare_folded(a.key ~= "" and a.key or nil, b.key ~= "" and b.key or nil)
  if c ~= 0 then return c < 0 end
  if a.book ~= b.book then return a.book < b.book end
  return a.k < b.k
end

-- The matches of text in the books (a list of {id =, modified =}, the
-- modification time nil for book 255): a list of matches for M.read.
-- sort is "name" or, for a single book, "modified".
function M.find(pb, books, text, sort)
  local normalise, settings = book_index.normaliser()
  local query = search.query(text, normalise)
  local found = {}
  if not query then return found end
  for _, book in ipairs(books) do
    local index = book_index.of_book(pb, book.id, book.modified, normalise, settings)
    local hits = search.matches(index, query, #books > 1)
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
    local uid, idx = book_index.record(match.index, match.k)
    local entry
    if uid ~= 0 then entry = pb.read_entry_by_uid(uid, match.book)
    else entry = pb.read_entry(idx, match.book) end
    if next(entry) ~= nil then list[#list + 1] = { entry = entry, book = match.book } end
  end
  return list
end

return M
