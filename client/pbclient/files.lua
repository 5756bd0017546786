-- What the commands that read and write files share: reading a file (or
-- standard input), a book's entries for an export, writing an export, and
-- writing an import's checked entries into its target book.
local fields = require "pbcore.fields"
local views = require "pbcore.views"

local files = {}

function files.read(path)
  local file, problem = path == "-" and io.stdin or io.open(path, "rb")
  if not file then return nil, problem end
  local content = file:read("*a")
  if file ~= io.stdin then file:close() end
  return content
end

-- Every entry of the book in store order, read by index (a book read would
-- leave out the test service's entries).
function files.book_entries(pb, book)
  local list = {}
  for index = 0, views.count(pb, book) - 1 do
    local entry = pb.read_entry(index, book)
    if next(entry) ~= nil then list[#list + 1] = entry end
  end
  return list
end

-- Writes an export of count entries of book to --output (default: standard
-- output).
function files.write_export(ctx, opts, content, count, book)
  if not opts.output or opts.output == "-" then
    io.stdout:write(content)
    return ctx.ok
  end
  local file, problem = io.open(opts.output, "wb")
  if not file then return ctx:problem("cannot write " .. problem) end
  file:write(content)
  file:close()
  ctx.out:done({exported = count, book = book, file = opts.output},
               string.format("exported %d entries of book %d to %s", count, book, opts.output))
  return ctx.ok
end

-- The book to import into: --new-book NAME makes one, else --book or the
-- selected book.  The second result tells whether the book is new.
local function target_book(ctx, opts, default_name)
  if opts["new-book"] then
    local name = opts["new-book"] ~= "" and opts["new-book"] or default_name
    local problem = fields.book_name_problem(name)
    if problem then return nil, ctx:problem(problem) end
    local code, id = ctx.pb.create_book(name, -1)
    if code ~= 0 then return nil, ctx:result("create-book", code) end
    return id, true
  end
  local book = ctx:book(opts)
  if not book then return nil, ctx.failed end
  return book, false
end

-- Writes the checked entries into the target book.  A store failure
-- part-way removes a book made for the import, so that no half-filled book
-- stays.
function files.write_all(ctx, opts, list, default_name)
  local book, is_new = target_book(ctx, opts, default_name)
  if not book then return is_new end  -- then the exit status of the failure
  for i, entry in ipairs(list) do
    local code = ctx.pb.write_entry(entry, book)
    if code ~= 0 then
      if is_new then
        ctx.pb.delete_book(book)
        ctx.out:problem(string.format("entry %d of %d could not be written; the new book %d was " ..
                                      "removed again", i, #list, book))
      else
        ctx.out:problem(string.format("entry %d of %d could not be written; the %d before it were",
                                      i, #list, i - 1))
      end
      return ctx:result("import", code)
    end
  end
  ctx.out:done({imported = #list, book = book},
               string.format("imported %d entries into book %d", #list, book))
  return ctx.ok
end

files.book_option = {name = "book", value = "BOOK", integer = true,
                     help = "the book (default: the selected book)"}
files.output_option = {name = "output", value = "FILE", help = "write to FILE (default: standard output)"}

-- --new-book NAME; default_text says what "" names.
function files.new_book_option(default_text)
  return {name = "new-book", value = "NAME",
          help = "import into a new book of this name (\"\": " .. default_text .. ")"}
end

function files.one_target(opts)
  if opts.book and opts["new-book"] then return "give --book or --new-book, not both" end
end

return files
