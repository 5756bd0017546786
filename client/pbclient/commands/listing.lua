-- Reading entries: list a book, show one entry.
local entries = require "pbclient.entries"
local options = require "pbclient.options"
local text = require "pbclient.text"
local views = require "pbcore.views"

local function list(ctx, opts)
  local book = ctx:book(opts)
  if not book then return ctx.failed end
  local view = views.read(ctx.pb, {book = book, sort = opts.by, merged = opts.internal,
                                   size = opts.limit, count = false})
  local rows = {}
  for i, row in ipairs(view.rows) do
    local shown = entries.row(row.entry, row.book)
    row.entry.book = row.book
    shown.json = row.entry
    rows[i] = shown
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
    entry, what = ctx.pb.read_entry_by_uid(opts.uid, book), string.format("uid %d", opts.uid)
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
