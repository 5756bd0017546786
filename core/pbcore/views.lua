-- Book views: the rows of one book, or of a book with the internal
-- numbers book merged in, in store order, by name or by modification
-- time, from an offset and at most a page size, every row tagged with the
-- book it comes from, and the book's entry count.
--
-- A view reads only what it shows.  The store keeps each book in name
-- order, so a page by name is the first offset + size entries of a direct
-- read, and a merged page merges two such capped reads.  By modification
-- time the module's capped sorted read gives the page; its merged read
-- does not say which book a row comes from, so the rows are matched
-- against the internal numbers book's own capped read.  A store that does
-- not keep a book in name order is noticed on the rows read, and that book
-- is then read whole and ordered here.
--
-- A sorted read by modification time reads the whole book, however few
-- rows it keeps.  A front end that keeps an index of the book (each
-- entry's unique id and index in name order and in modification-time
-- order, and where the internal numbers fall among them: see
-- views.modification_order) hands it in, and a page is then read entry by
-- entry (book 255, which is small, whole); a row whose unique id is not the
-- one the index names, or a book 255 that changed since, sends the view
-- back to the module's reads.
local fields = require "pbcore.fields"
local order = require "pbcore.order"
local text = require "pbcore.text"

local views = {}

local INTERNAL_BOOK = fields.INTERNAL_BOOK

views.SORTS = {"name", "modified", "store"}

-- The number of entries of a book: read_entry answers {} past the last
-- index, so a search in steps growing sixteenfold and a bisection find the
-- count in a few reads (22 for 10,000 entries, 29 with a doubling search).
function views.count(pb, book)
  local function exists(index) return next(pb.read_entry(index, book)) ~= nil end
  if not exists(0) then return 0 end
  local low, high = 0, 1
  while exists(high) do
    low, high = high, high * 16
    if high > 2147483647 then high = 2147483647 break end
  end
  -- entry low exists, entry high does not
  while high - low > 1 do
    local middle = math.floor((low + high) / 2)
    if exists(middle) then low = middle else high = middle end
  end
  return high
end

local function tagged(entries, book)
  local rows = {}
  for i, entry in ipairs(entries) do rows[i] = {entry = entry, book = book} end
  return rows
end

-- The first limit entries of a book in store order (limit 0: all).
local function read_direct(pb, book, limit)
  if book == INTERNAL_BOOK then return pb.read_internal_numbers_book(limit, pb.sort_by_name) end
  return pb.read_book(0, limit, pb.sort_by_name, book)
end

local function read_by_modified(pb, book, limit)
  if book == INTERNAL_BOOK then return pb.read_internal_numbers_book(limit, pb.sort_by_modified) end
  return pb.read_book(0, limit, pb.sort_by_modified, book)
end

-- The first limit rows of a book by name (limit 0: all).
local function rows_by_name(pb, book, limit)
  local rows = tagged(read_direct(pb, book, limit), book)
  if order.is_sorted_by_name(rows) then return rows end
  -- The store does not keep this book in name order: order all of it.
  rows = tagged(read_direct(pb, book, 0), book)
  table.sort(rows, order.by_name)
  if limit > 0 then
    for i = #rows, limit + 1, -1 do rows[i] = nil end
  end
  return rows
end

local function same(a, b)
  if a == b then return true end
  if type(a) ~= "table" or type(b) ~= "table" then return false end
  for key, value in pairs(a) do
    if not same(value, b[key]) then return false end
  end
  for key in pairs(b) do
    if a[key] == nil then return false end
  end
  return true
end

-- The module's merged read filters the entries of a built-in test service
-- (a first number such as 100@ its domain) out of both books, but
-- read_internal_numbers_book keeps them.
local function may_be_filtered(entry)
  local first = entry.numbers and entry.numbers[1]
  local number = first and first.number or ""
  return number:find("^%*%*[12][05]0@") ~= nil
end

-- Tags the rows of a merged read with their books: the internal numbers
-- book's rows are those of its own read, in the same order, less the ones
-- the merged read filtered out.  A row equal to the internal row due may
-- still be the main book's, when the main book's entry at that index is
-- the same table (no numbers, whose "**" would tell them apart): of two
-- such rows the first is the main book's, as the module puts the main
-- book's first on equal times.
-- Also returns, for the internal rows' places k in internal, the number
-- of the main book's rows before each in the merged read.
local function tag_merged(pb, merged, internal, book)
  local rows, j, main_seen, mains, before = {}, 1, {}, 0, {}
  for i, entry in ipairs(merged) do
    local k = j
    while internal[k] and may_be_filtered(internal[k]) and not same(entry, internal[k]) do k = k + 1 end
    local from = book
    if internal[k] and same(entry, internal[k]) then
      from = INTERNAL_BOOK
      if not main_seen[entry.idx] and same(entry, pb.read_entry(entry.idx, book)) then
        from, main_seen[entry.idx] = book, true
      end
    end
    rows[i] = {entry = entry, book = from}
    if from == INTERNAL_BOOK then
      before[k], j = mains, k + 1
    else
      mains = mains + 1
    end
  end
  return rows, before
end

local function merged_by_modified(pb, book, limit)
  local merged = pb.read_book(1, limit, pb.sort_by_modified, book)
  local internal = pb.read_internal_numbers_book(limit, pb.sort_by_modified)
  if limit > 0 and #internal >= limit then
    -- Filtered rows in a capped read leave fewer rows than the merged read
    -- may hold: then the internal numbers book is read whole.
    for _, entry in ipairs(internal) do
      if may_be_filtered(entry) then
        internal = pb.read_internal_numbers_book(0, pb.sort_by_modified)
        break
      end
    end
  end
  return tag_merged(pb, merged, internal, book)
end

local function rows_of(pb, book, sort, merged, limit)
  merged = merged and book ~= INTERNAL_BOOK
  if sort == "modified" then
    if merged then return merged_by_modified(pb, book, limit) end
    return tagged(read_by_modified(pb, book, limit), book)
  end
  if sort == "store" then
    local rows = tagged(read_direct(pb, book, limit), book)
    if merged and (limit == 0 or #rows < limit) then
      local rest = limit == 0 and 0 or limit - #rows
      for _, row in ipairs(tagged(read_direct(pb, INTERNAL_BOOK, rest), INTERNAL_BOOK)) do
        rows[#rows + 1] = row
      end
    end
    return rows
  end
  local rows = rows_by_name(pb, book, limit)
  if not merged then return rows end
  return order.merge(rows, rows_by_name(pb, INTERNAL_BOOK, limit), order.by_name, limit > 0 and limit or nil)
end

-- Pages from an index ------------------------------------------------------

-- A text that tells an entry table from any other with other contents, its
-- index left out (an internal number keeps its text when another entry of
-- book 255 comes or goes, but not always its index).
-- Numbers with every digit (text.number: tostring gives seven digits on a
-- Lua whose numbers are single floats).
local function escaped(value)
  if type(value) == "number" then return text.number(value) end
  return (tostring(value):gsub("[%c\\,={}]", function(c) return string.format("\\%03d", c:byte()) end))
end

function views.fingerprint(entry)
  local fields = {}
  for key, value in pairs(entry) do
    if key ~= "idx" then
      if type(value) == "table" then value = "{" .. views.fingerprint(value) .. "}" else value = escaped(value) end
      fields[#fields + 1] = escaped(key) .. "=" .. value
    end
  end
  table.sort(fields)
  return table.concat(fields, ",")
end

-- The book as an index of it needs it: its entries newest first (the
-- module's sorted read, with the internal numbers merged in and told
-- apart), and where the internal numbers fall among them: for each entry
-- of book 255, newest first, {fingerprint =, before = the number of the
-- book's entries before it in the merged order, or false when the merged
-- read leaves it out}.
function views.modification_order(pb, book)
  local merged = pb.read_book(1, 0, pb.sort_by_modified, book)
  local internal = pb.read_internal_numbers_book(0, pb.sort_by_modified)
  local rows, before = tag_merged(pb, merged, internal, book)
  local main = {}
  for _, row in ipairs(rows) do
    if row.book ~= INTERNAL_BOOK then main[#main + 1] = row.entry end
  end
  local placement = {}
  for k, entry in ipairs(internal) do placement[k] = {fingerprint = views.fingerprint(entry), before = before[k] or false} end
  return main, placement
end

-- For each entry of internal (book 255 now, newest first) the number of
-- the book's entries before it, or false for one the merged read leaves
-- out, as the placement recorded in the index says; nil when book 255
-- changed since: an entry that is not one recorded, or entries in another
-- order (one written again comes first).  Entries deleted since leave the
-- others where they were.
local function placement_now(recorded, internal, count)
  local unused = {}
  for k, placed in ipairs(recorded) do
    local list = unused[placed.fingerprint] or {}
    unused[placed.fingerprint] = list
    list[#list + 1] = k
  end
  local before, last_k = {}, 0
  for t, entry in ipairs(internal) do
    local list = unused[views.fingerprint(entry)]
    local k = list and table.remove(list, 1)
    if not k or k < last_k then return nil end
    local placed = recorded[k].before
    if placed and placed > count then return nil end
    before[t], last_k = placed, k
  end
  return before
end

-- The rows at places first to last of an order of the index (at(k): the
-- unique id and index of the entry at place k), read one by one; nil when
-- an entry is not the one the index names.
local function rows_at(pb, book, at, first, last)
  local rows = {}
  for k = first, last do
    local uid, idx = at(k)
    if type(uid) ~= "number" or type(idx) ~= "number" then return nil end
    local entry = pb.read_entry(idx, book)
    if entry.uid == nil or entry.uid ~= uid then return nil end
    rows[#rows + 1] = {entry = entry, book = book}
  end
  return rows
end

local function merged_by_modified_page(pb, book, index, offset, size)
  local internal = pb.read_internal_numbers_book(0, pb.sort_by_modified)
  local before = index.internal and placement_now(index.internal, internal, index.count)
  if not before then return nil end
  local kept = {}
  for t, entry in ipairs(internal) do
    if before[t] then kept[#kept + 1] = {entry = entry, before = before[t]} end
  end
  -- The t-th internal row is at merged place before + t.
  local j = 0
  while kept[j + 1] and kept[j + 1].before + j + 1 <= offset do j = j + 1 end
  local r, rows = offset - j, {}
  while #rows < size do
    local due = kept[j + 1]
    if due and due.before <= r then
      rows[#rows + 1] = {entry = due.entry, book = INTERNAL_BOOK}
      j = j + 1
    elseif r < index.count then
      r = r + 1
      local main = rows_at(pb, book, index.by_modified, r, r)
      if not main then return nil end
      rows[#rows + 1] = main[1]
    else
      break
    end
  end
  return rows
end

local function merged_by_name_page(pb, book, index, offset, size)
  local internal = rows_by_name(pb, INTERNAL_BOOK, 0)
  -- j: the internal rows among the first offset rows.  The t-th is one of
  -- them when the book's row at place offset - t + 1 does not come before
  -- it (then at most offset - t of the book's rows do).
  local function among_first(t)
    if t > offset then return false end
    local place = offset - t + 1
    if place > index.count then return true end
    local main = rows_at(pb, book, index.by_name, place, place)
    if not main then return nil end
    return not order.by_name(main[1], internal[t])
  end
  local low, high = 0, math.min(offset, #internal)
  while low < high do
    local middle = math.floor((low + high + 1) / 2)
    local fits = among_first(middle)
    if fits == nil then return nil end
    if fits then low = middle else high = middle - 1 end
  end
  local first = offset - low + 1
  local main = rows_at(pb, book, index.by_name, first, math.min(first + size - 1, index.count))
  if not main or not order.is_sorted_by_name(main) then return nil end
  local rest = {}
  for t = low + 1, #internal do rest[#rest + 1] = internal[t] end
  return order.merge(main, rest, order.by_name, size)
end

-- The page from the index, or nil when the index does not hold or does
-- not serve it.
local function indexed_page(pb, wanted, offset, size)
  local index, book, sort = wanted.index, wanted.book, wanted.sort or "name"
  -- An empty index may come from a read that failed: the module's reads
  -- of an empty book cost next to nothing anyway.
  if not index or index.count == 0 or size <= 0 or book == INTERNAL_BOOK or (sort ~= "name" and sort ~= "modified") then
    return nil
  end
  if wanted.merged then
    if sort == "modified" then return merged_by_modified_page(pb, book, index, offset, size) end
    return merged_by_name_page(pb, book, index, offset, size)
  end
  local at = sort == "modified" and index.by_modified or index.by_name
  local rows = rows_at(pb, book, at, offset + 1, math.min(offset + size, index.count))
  if rows and sort == "name" and not order.is_sorted_by_name(rows) then return nil end
  return rows
end

-- Views ----------------------------------------------------------------------

-- A view: wanted = {book = id, sort = "name" | "modified" | "store",
-- merged = true to merge the internal numbers book, offset = rows to pass
-- over (default 0), size = rows at most (nil or 0: all), count = false to
-- leave the count out, index = the front end's index of the book (or
-- nil): {count = the entries it holds, by_name(k) and by_modified(k) =
-- the unique id and index of the entry at place k from 1 of that order,
-- internal = the placement of book 255 that views.modification_order
-- gave when it was made}}.  Returns {rows = list of {entry =, book =},
-- offset =, total = the entries of the book(s), or nil}.
function views.read(pb, wanted)
  local offset, size = wanted.offset or 0, wanted.size or 0
  local total
  if wanted.count ~= false then total = views.total(pb, wanted.book, wanted.merged) end
  local page = indexed_page(pb, wanted, offset, size)
  if page then return {rows = page, offset = offset, total = total} end
  local limit = size > 0 and offset + size or 0
  local rows = rows_of(pb, wanted.book, wanted.sort or "name", wanted.merged, limit)
  if offset > 0 then
    local all = rows
    rows = {}
    for i = offset + 1, #all do rows[#rows + 1] = all[i] end
  end
  return {rows = rows, offset = offset, total = total}
end

local function unsigned(uid)
  return uid < 0 and uid + 4294967296 or uid
end

-- Of the entries named name (nil: the nameless), the one with the highest
-- unique id, or nil.  rows: the entries to look at.
local function highest_uid_named(entries, name)
  local best
  for _, entry in ipairs(entries) do
    if entry.name == name and (best == nil or unsigned(entry.uid) > unsigned(best.uid)) then best = entry end
  end
  return best
end

-- The entry that write_entry just added to the book under this name (nil:
-- no name): the store gives a new entry the highest unique id of its
-- book, and keeps the book in name order, so the entries of that name are
-- found by bisection with a few single reads.  When they are not where the
-- order puts them (a store that keeps another order) the book is read
-- whole.  nil when there is no such entry.
function views.added_entry(pb, book, name)
  local count = views.count(pb, book)
  local low, high = 0, count
  while low < high do
    local middle = math.floor((low + high) / 2)
    if order.compare_names(pb.read_entry(middle, book).name, name) < 0 then low = middle + 1 else high = middle end
  end
  local same_name = {}
  for index = low, count - 1 do
    local entry = pb.read_entry(index, book)
    if order.compare_names(entry.name, name) ~= 0 then break end
    same_name[#same_name + 1] = entry
  end
  return highest_uid_named(same_name, name) or highest_uid_named(read_direct(pb, book, 0), name)
end

-- The number of entries of a view of the book, merged or not.
function views.total(pb, book, merged)
  local total = views.count(pb, book)
  if merged and book ~= INTERNAL_BOOK then total = total + views.count(pb, INTERNAL_BOOK) end
  return total
end

return views
