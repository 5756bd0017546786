-- Exchanging books with files: export to JSON, import it back, import
-- vCards.
local entries = require "pbclient.entries"
local fields = require "pbcore.fields"
local json = require "pbclient.json"
local vcard = require "pbclient.vcard"
local views = require "pbcore.views"

local format = "pbl-book 1"

local function read_file(path)
  local file, problem = path == "-" and io.stdin or io.open(path, "rb")
  if not file then return nil, problem end
  local content = file:read("*a")
  if file ~= io.stdin then file:close() end
  return content
end

-- Every entry of the book in store order, read by index (a book read would
-- leave out the test service's entries).
local function all_entries(pb, book)
  local list = {}
  for index = 0, views.count(pb, book) - 1 do
    local entry = pb.read_entry(index, book)
    if next(entry) ~= nil then list[#list + 1] = entry end
  end
  return list
end

-- The export file: one entry a line, so that files compare line by line.
local function export_text(name, list)
  local lines = {}
  for i, entry in ipairs(list) do lines[i] = json.encode(entries.portable(entry)) end
  return string.format('{"format":%s,"name":%s,"entries":[\n%s\n]}\n', json.encode(format),
                       json.encode(name), table.concat(lines, ",\n"))
end

local function export(ctx, opts)
  local book = ctx:book(opts)
  if not book then return ctx.failed end
  local info = ctx:books()[book]
  local list = all_entries(ctx.pb, book)
  local content = export_text(info and info.name or "Internal numbers", list)
  if not opts.output or opts.output == "-" then
    io.stdout:write(content)
    return ctx.ok
  end
  local file, problem = io.open(opts.output, "wb")
  if not file then return ctx:problem("cannot write " .. problem) end
  file:write(content)
  file:close()
  ctx.out:done({exported = #list, book = book, file = opts.output},
               string.format("exported %d entries of book %d to %s", #list, book, opts.output))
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

-- Every entry is checked with the core's rules before the target book is
-- made or the first entry written: a refusal writes nothing.  what names
-- the file in messages.
local function check_all(ctx, list, what)
  local at, problem = fields.entries_problem(list)
  if at then
    return ctx:problem(string.format("%s: entry %d: %s; nothing was imported", what, at, problem))
  end
end

-- Writes the entries into the target book.  A store failure part-way
-- removes a book made for the import, so that no half-filled book stays.
local function write_all(ctx, opts, list, default_name, notes)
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
  for _, message in ipairs(notes or {}) do ctx.out:note(message) end
  ctx.out:done({imported = #list, book = book},
               string.format("imported %d entries into book %d", #list, book))
  return ctx.ok
end

local function one_target(opts)
  if opts.book and opts["new-book"] then return "give --book or --new-book, not both" end
end

local function import(ctx, opts, args)
  local content, problem = read_file(args[1])
  if not content then return ctx:problem("cannot read " .. problem) end
  local ok, document = pcall(json.decode, content)
  if not ok then return ctx:problem(args[1] .. ": " .. document) end
  if type(document) ~= "table" or document.format ~= format or type(document.entries) ~= "table" then
    return ctx:problem(args[1] .. ": not a book exported by 'pbl export' (format \"" .. format .. "\")")
  end
  local list = {}
  for i, entry in ipairs(document.entries) do
    local writable, why = entries.from_portable(entry)
    if not writable then
      return ctx:problem(string.format("%s: entry %d: %s; nothing was imported", args[1], i, why))
    end
    list[i] = writable
  end
  local name = type(document.name) == "string" and document.name or "Imported"
  return write_all(ctx, opts, list, name)
end

local function import_vcard(ctx, opts, args)
  local content, problem = read_file(args[1])
  if not content then return ctx:problem("cannot read " .. problem) end
  local cards, notes = vcard.parse(content)
  if not cards then return ctx:problem(args[1] .. ": " .. notes) end
  local refused = check_all(ctx, cards, args[1])
  if refused then return refused end
  return write_all(ctx, opts, cards, "vCards", notes)
end

local book_option = {name = "book", value = "BOOK", integer = true,
                     help = "the book (default: the selected book)"}
local new_book_option = {name = "new-book", value = "NAME",
                         help = "import into a new book of this name (\"\": the file's name)"}

return {
  {name = "export", run = export, options = {book_option,
     {name = "output", value = "FILE", help = "write to FILE (default: standard output)"}},
   summary = "Export a book to a JSON file, every entry with every field.",
   usage = "pbl export [--book BOOK] [--output FILE]",
   help = "The file holds the book's name and its entries in store order, one a line, without\n" ..
          "what the store assigns (indexes, unique ids, the ids of numbers and addresses).\n" ..
          "'pbl import' reads it back; the export of the imported book is the same file."},
  {name = "import", run = import, arguments = {min = 1, max = 1, names = "FILE"},
   options = {book_option, new_book_option}, prepare = one_target,
   summary = "Import a file made by 'pbl export' (FILE - reads standard input).",
   usage = "pbl import FILE [--book BOOK | --new-book NAME]",
   help = "Every entry is checked before the first one is written; each becomes a new entry."},
  {name = "import-vcard", run = import_vcard, arguments = {min = 1, max = 1, names = "FILE"},
   options = {book_option, new_book_option}, prepare = one_target,
   summary = "Import vCards (3.0 and 4.0): FN, TEL, EMAIL, PHOTO as a URI.",
   usage = "pbl import-vcard FILE [--book BOOK | --new-book NAME]",
   help = "TEL types cell, home, work and fax become mobile, home, work and fax; PREF becomes\n" ..
          "the number's priority.  Inline photos are left out (the image is a reference)."},
}
