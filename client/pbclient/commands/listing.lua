-- Reading entries: list a book, show one entry.
local entries = require "pbclient.entries"
local json = require "pbclient.json"
local options = require "pbclient.options"
local text = require "pbclient.text"

-- A stable sort by name as the module sorts (entries without a name last).
local function sort_by_name(rows, limit)
  for i, entry in ipairs(rows) do entry.__position = i end
  table.sort(rows, function(a, b)
    if (a.name == nil) ~= (b.name == nil) then return b.name == nil end
    if a.name and b.name and a.name:lower() ~= b.name:lower() then
      return text.name_less(a.name, b.name)
    end
    return a.__position < b.__position
  end)
  local kept = {}
  for i, entry in ipairs(rows) do
    entry.__position = nil
    if limit == 0 or i <= limit then kept[#kept + 1] = entry end
  end
  return kept
end

-- The rows of a merged read carry nothing that names their book: the rows
-- equal to a row of book 255 (same index, uid and content) are its rows.
local function books_of_merged_rows(pb, rows, main_book)
  local of_internal = {}
  for _, entry in ipairs(pb.read_internal_numbers_book(0, 2)) do
    local key = json.encode(entry)
    of_internal[key] = (of_internal[key] or 0) + 1
  end
  local books = {}
  for i, entry in ipairs(rows) do
    local key = json.encode(entry)
    if (of_internal[key] or 0) > 0 then
      of_internal[key] = of_internal[key] - 1
      books[i] = 255
    else
      books[i] = main_book
    end
  end
  return books
end

local store_order = 2  -- any order value other than the two constants

local function read(ctx, book, opts)
  local pb, limit = ctx.pb, opts.limit
  local order = ({name = pb.sort_by_name, modified = pb.sort_by_modified, store = store_order})[opts.by]
  if book == 255 then
    if opts.by == "name" then return sort_by_name(pb.read_internal_numbers_book(0, store_order), limit) end
    return pb.read_internal_numbers_book(limit, order)
  end
  if opts.internal then
    -- The module merges book 255 and sorts the whole (store order: 2).
    return pb.read_book(1, limit, order, book)
  end
  if opts.by == "name" then
    -- Without the internal numbers, read_book keeps store order for
    -- sort_by_name: the client sorts.
    return sort_by_name(pb.read_book(0, 0, pb.sort_by_name, book), limit)
  end
  if opts.by == "store" then return pb.read_book(0, limit, pb.sort_by_name, book) end
  return pb.read_book(0, limit, order, book)
end

local function list(ctx, opts)
  local book = ctx:book(opts)
  if not book then return ctx.failed end
  local found = read(ctx, book, opts)
  local books = opts.internal and books_of_merged_rows(ctx.pb, found, book) or {}
  local rows = {}
  for i, entry in ipairs(found) do
    local row = entries.row(entry, books[i] or book)
    entry.book = books[i] or book
    row.json = entry
    rows[i] = row
  end
  local columns = {{"IDX", "idx"}, {"UID", "uid"}, {"NAME", "name"}, {"NUMBERS", "numbers"},
                   {"E-MAIL", "emails"}}
  if opts.internal then table.insert(columns, 1, {"BOOK", "book"}) end
  ctx.out:table(columns, rows)
  return ctx.ok
end

local function show(ctx, opts, args)
  local book = ctx:book(opts)
  if not book then return ctx.failed end
  local entry, what
  if opts.uid then
    entry, what = ctx.pb.read_entry_by_uid(opts.uid, book), "uid " .. opts.uid
  else
    local index = options.integer(args[1])
    -- Index -1 would give the store's template of a new entry.
    if not index or index < 0 then return ctx:problem("INDEX must be a whole number from 0") end
    entry, what = ctx.pb.read_entry(index, book), "index " .. index
  end
  if next(entry) == nil then
    return ctx:problem(string.format("book %d has no readable entry with %s", book, what))
  end
  entry.book = book
  ctx.out:record(entry, function()
    local lines, width = entries.details(entry), 0
    for _, line in ipairs(lines) do width = math.max(width, #line[1]) end
    local out = {}
    for i, line in ipairs(lines) do out[i] = text.pad(line[1], width) .. "  " .. line[2] end
    return table.concat(out, "\n")
  end)
  return ctx.ok
end

local book_option = {name = "book", value = "BOOK", integer = true,
                     help = "the book (default: the selected book)"}

return {
  {name = "list", run = list,
   options = {book_option,
              {name = "by", value = "ORDER", choices = {"name", "modified", "store"}, default = "name",
               help = "name (default), modified (newest first) or store (the store's order)"},
              {name = "limit", value = "N", integer = true, default = 0,
               help = "at most N entries (0: all)"},
              {name = "internal", help = "merge the internal numbers book (255) into the list"}},
   summary = "List the entries of a book.",
   usage = "pbl list [--book BOOK] [--by name|modified|store] [--limit N] [--internal]",
   help = "Entries of book 255 carry '**' in front of their numbers.  With --internal the BOOK\n" ..
          "column says where each row comes from: write a row back only into its own book.",
   prepare = function(opts)
     if opts.limit and opts.limit < 0 then return "--limit must be 0 or more" end
   end},
  {name = "show", run = show, arguments = {min = 0, max = 1, names = "INDEX"},
   options = {book_option, {name = "uid", value = "UID", integer = true, help = "the entry's unique id"}},
   summary = "Show one entry by index or by unique id.",
   usage = "pbl show (INDEX | --uid UID) [--book BOOK]",
   prepare = function(opts, args)
     if (opts.uid ~= nil) == (args[1] ~= nil) then return "give either INDEX or --uid UID" end
   end},
}
