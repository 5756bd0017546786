-- Books: list, select, create, rename, delete.
local fields = require "pbcore.fields"
local options = require "pbclient.options"
local views = require "pbcore.views"

local function list(ctx)
  local selected = ctx.pb.get_book_id()
  local rows = {}
  for _, book in ipairs(ctx.pb.get_book_list()) do
    local count = views.count(ctx.pb, book.id)
    rows[#rows + 1] = {
      mark = book.id == selected and "*" or "", id = book.id, name = book.name,
      entries = count, modified = os.date("%Y-%m-%d %H:%M:%S", book.modified),
      json = {id = book.id, name = book.name, modified = book.modified, entries = count,
              selected = book.id == selected},
    }
  end
  ctx.out:table({{"", "mark"}, {"ID", "id"}, {"NAME", "name"}, {"ENTRIES", "entries"},
                 {"MODIFIED", "modified"}}, rows)
  return ctx.ok
end

local function select(ctx, opts, args)
  if #args == 0 then
    local book = ctx.pb.get_book_id()
    ctx.out:record({selected = book}, function() return "selected book: " .. book end)
    return ctx.ok
  end
  local book = opts.book_argument
  if book < 0 or book > 254 then
    return ctx:problem("only books 0 to 254 can be selected (255 is read with --book 255)")
  end
  if not ctx:books()[book] then
    return ctx:problem(string.format("there is no book %d (see 'pbl books')", book))
  end
  ctx.pb.select_book(book)
  ctx.out:done({selected = ctx.pb.get_book_id()}, "selected book: " .. ctx.pb.get_book_id() ..
               " (the default book of every process that shares this selection)")
  return ctx.ok
end

local function create(ctx, opts, args)
  local problem = fields.book_name_problem(args[1])
  if problem then return ctx:problem(problem) end
  local source = opts["copy-from"] or -1
  -- A copy that fails removes the new book again: nothing is left over.
  local code, id = ctx.pb.create_book(args[1], source)
  if code ~= 0 then return ctx:result("create-book", code) end
  ctx.out:done({id = id, name = args[1]}, string.format("created book %d '%s'%s", id, args[1],
               source >= 0 and (" as a copy of book " .. source) or ""))
  return ctx.ok
end

local function rename(ctx, opts, args)
  local problem = fields.book_name_problem(args[2])
  if problem then return ctx:problem(problem) end
  local code = ctx.pb.set_book_name(opts.book_argument, args[2])
  if code ~= 0 then return ctx:result("rename-book", code) end
  ctx.out:done({id = opts.book_argument, name = args[2]},
               string.format("book %d is now '%s'", opts.book_argument, args[2]))
  return ctx.ok
end

local function delete(ctx, opts)
  local book = opts.book_argument
  ctx.pb.delete_book(book)
  if ctx:books()[book] or book == 255 then
    return ctx:problem(string.format("book %d was not deleted (book 0 and book 255 cannot be " ..
                                     "deleted; see 'pbl books')", book))
  end
  local still_selected = ctx.pb.get_book_id() == book
  ctx.out:done({deleted = book, selection_dangling = still_selected},
               string.format("deleted book %d%s", book, still_selected and
               "\nnote: the selection still names it; choose another with 'pbl select BOOK'" or ""))
  return ctx.ok
end

local function book_argument(position)
  return function(opts, args)
    local book, why = options.integer(args[position])
    if not book then return "BOOK must be a whole number, not '" .. args[position] .. "'" .. options.because(why) end
    opts.book_argument = book
  end
end

return {
  {name = "books", run = list, summary = "List the books with their entry counts; * marks the selected book.",
   usage = "pbl books [--json]",
   help = "Book 255, the internal numbers book, is not listed (list it with 'pbl list --book 255')."},
  {name = "select", run = select, arguments = {min = 0, max = 1, names = "BOOK"},
   prepare = function(opts, args) if args[1] then return book_argument(1)(opts, args) end end,
   summary = "Select a book, or show the selected one.",
   usage = "pbl select [BOOK]",
   help = "The selection is shared by every process on the machine (in the same IPC namespace):\n" ..
          "it is the default book of every script that names none."},
  {name = "create-book", run = create, arguments = {min = 1, max = 1, names = "NAME"},
   options = {{name = "copy-from", value = "BOOK", integer = true,
               help = "fill the new book with copies of this book's entries"}},
   summary = "Create a book (empty, or as a copy of another).",
   usage = "pbl create-book NAME [--copy-from BOOK]",
   help = "The new book takes the lowest free id from 1 to 254."},
  {name = "rename-book", run = rename, arguments = {min = 2, max = 2, names = "BOOK and NAME"},
   prepare = book_argument(1),
   summary = "Give a book a new name.", usage = "pbl rename-book BOOK NAME"},
  {name = "delete-book", run = delete, arguments = {min = 1, max = 1, names = "BOOK"},
   prepare = book_argument(1),
   summary = "Delete a book with all its entries.", usage = "pbl delete-book BOOK",
   help = "Book 0 and book 255 cannot be deleted."},
}
