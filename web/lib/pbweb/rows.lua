-- The rows of a book page: the entries of a book sorted by name or by
-- modification time, optionally merged with the internal numbers book,
-- and the slice of one page.
local M = {}

M.INTERNAL_BOOK = 255
M.PAGE_SIZES = { 10, 20, 50, 100 }

local function sort_mode(pb, sort)
  return sort == "modified" and pb.sort_by_modified or pb.sort_by_name
end

-- read_book and read_internal_numbers_book keep the store's order for
-- sort_by_name unless they merge, so the page sorts those itself: by name
-- without regard to ASCII case, entries without a name last, equal names
-- in store order.
local function sort_by_name(entries)
  local keyed = {}
  for i, entry in ipairs(entries) do
    keyed[i] = { entry = entry, key = entry.name and entry.name:lower(), order = i }
  end
  table.sort(keyed, function(a, b)
    if a.key and b.key and a.key ~= b.key then return a.key < b.key end
    if (a.key == nil) ~= (b.key == nil) then return a.key ~= nil end
    return a.order < b.order
  end)
  for i, item in ipairs(keyed) do entries[i] = item.entry end
  return entries
end

local function read_one(pb, book, sort)
  local entries
  if book == M.INTERNAL_BOOK then
    entries = pb.read_internal_numbers_book(0, sort_mode(pb, sort))
  else
    entries = pb.read_book(0, 0, sort_mode(pb, sort), book)
  end
  if sort ~= "modified" then sort_by_name(entries) end
  return entries
end

local function same_entry(a, b)
  if not b or a.uid ~= b.uid or a.name ~= b.name then return false end
  local x, y = a.numbers or {}, b.numbers or {}
  if #x ~= #y then return false end
  for i = 1, #x do
    if x[i].number ~= y[i].number then return false end
  end
  return true
end

local function by_index(entries)
  local map = {}
  for _, entry in ipairs(entries) do map[entry.idx] = entry end
  return map
end

-- The merged read names no book per entry; an entry is the internal
-- numbers book's when it is not the main book's entry at its index (their
-- numbers carry the "**" prefix that the module adds for that book).
local function read_merged(pb, book, sort)
  local merged = pb.read_book(1, 0, sort_mode(pb, sort), book)
  local main = by_index(pb.read_book(0, 0, pb.sort_by_name, book))
  local internal = by_index(pb.read_internal_numbers_book(0, pb.sort_by_name))
  local rows = {}
  for i, entry in ipairs(merged) do
    local from_main = same_entry(entry, main[entry.idx]) or not same_entry(entry, internal[entry.idx])
    rows[i] = { entry = entry, book = from_main and book or M.INTERNAL_BOOK }
  end
  return rows
end

-- Every row of the book in page order: {entry = entry table, book = id}.
function M.read(pb, book, sort, merge_internal)
  if merge_internal and book ~= M.INTERNAL_BOOK then return read_merged(pb, book, sort) end
  local rows = {}
  for i, entry in ipairs(read_one(pb, book, sort)) do rows[i] = { entry = entry, book = book } end
  return rows
end

-- The rows of page `page` (from 1, clamped to the pages there are), that
-- page and the number of pages.
function M.slice(rows, size, page)
  local pages = math.max(1, math.ceil(#rows / size))
  page = math.min(math.max(page, 1), pages)
  local slice = {}
  for i = (page - 1) * size + 1, math.min(page * size, #rows) do slice[#slice + 1] = rows[i] end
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
