-- The rows of a book page: one page of the core's book view (sorted by
-- name or by modification time, optionally merged with the internal
-- numbers book, every row tagged with its book), and the view's query.
local book_index = require "pbweb.book_index"
local views = require "pbcore.views"

local M = {}

M.INTERNAL_BOOK = 255
M.PAGE_SIZES = { 10, 20, 50, 100 }

-- A page by name this near the start costs the module's capped read no
-- more than a read through the index.
local NEAR_START = 200

-- The rows of page view.page (from 1, clamped to the pages there are):
-- list of {entry = entry table, book = id}, that page, the number of pages
-- and the number of entries.  modified: the book's modification time from
-- get_book_list (nil for book 255).  A page by modification time, and one
-- by name past the first entries, is read through the book's index
-- (pbweb.book_index), made first when the book changed since.
function M.page(pb, book, view, modified)
  local total = views.total(pb, book, view.internal)
  local pages = math.max(1, math.ceil(total / view.size))
  local page = math.min(view.page, pages)
  local offset = (page - 1) * view.size
  local index
  if view.sort == "modified" or offset + view.size > NEAR_START then index = book_index.for_pages(pb, book, modified) end
  local shown = views.read(pb, { book = book, sort = view.sort, merged = view.internal, size = view.size,
                                 offset = offset, count = false, index = index })
  return shown.rows, page, pages, total
end

-- The rows of page `page` of a list of rows (from 1, clamped to the pages
-- there are), that page and the number of pages.
function M.slice(list, size, page)
  local pages = math.max(1, math.ceil(#list / size))
  page = math.min(math.max(page, 1), pages)
  local slice = {}
  for i = (page - 1) * size + 1, math.min(page * size, #list) do slice[#slice + 1] = list[i] end
  return slice, page, pages
end

-- The view of a book page from its query (or from the hidden fields of a
-- form sent from it): sort "name" or "modified", page size, page, merge,
-- and the search text q ("" for the whole book; the page checks it).
-- Other values fall back to the defaults.
function M.view(params, first)
  local view = { sort = "name", size = 20, page = 1, internal = false, q = first(params, "q") or "" }
  if first(params, "sort") == "modified" then view.sort = "modified" end
  local size = tonumber(first(params, "size") or "")
  for _, allowed in ipairs(M.PAGE_SIZES) do
    if size == allowed then view.size = size end
  end
  local page = tonumber((first(params, "page") or ""):match("^%d+$") or "")
  if page and page >= 1 and page < 1e6 then view.page = page end
  view.internal = first(params, "internal") == "1"
  return view
end

-- The query pairs of a view, with changes: {sort = ..., page = ...}.
function M.view_pairs(book, view, changes)
  changes = changes or {}
  local function pick(name)
    if changes[name] ~= nil then return changes[name] end
    return view[name]
  end
  local q = pick("q")
  return { { "book", book }, { "sort", pick("sort") }, { "size", pick("size") }, { "page", pick("page") },
           { "internal", pick("internal") and "1" or nil }, { "q", q ~= "" and q or nil } }
end

return M
