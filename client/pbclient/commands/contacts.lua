-- Contacts from and to the files other programs write: vCard 2.1, 3.0 and
-- 4.0, Google and Outlook CSV (pbcore.vcard, pbcore.csv).  An import sorts
-- every entry out before it writes the first (pbcore.imports); --dry-run
-- stops there and shows what would be added and what is refused and why.
local csv = require "pbcore.csv"
local entries = require "pbclient.entries"
local fields = require "pbcore.fields"
local imports = require "pbcore.imports"
local vcard = require "pbcore.vcard"

local formats = {
  vcard = {parse = vcard.parse, render = vcard.render, item = "card", default_book = "vCards"},
  csv = {parse = csv.parse, render = csv.render, item = "row", default_book = "Contacts"},
}

local function read_file(path)
  local file, problem = path == "-" and io.stdin or io.open(path, "rb")
  if not file then return nil, problem end
  local content = file:read("*a")
  if file ~= io.stdin then file:close() end
  return content
end

local function summary_of(entry)
  local numbers = {}
  for i, record in ipairs(entry.numbers or {}) do numbers[i] = entries.number_text(record) end
  return string.format("%s: %s", entry.name or "(no name)", #numbers > 0 and table.concat(numbers, "; ") or
                       "no number")
end

-- A dry run lists the refusals as its result; an import reports them as
-- problems.
local function report_refusals(ctx, format, refused, as_result)
  for _, refusal in ipairs(refused) do
    local message = string.format("refused: %s %d%s: %s", format.item, refusal.item,
                                  refusal.name and (" (" .. refusal.name .. ")") or "", refusal.reason)
    if as_result then
      ctx.out:record({refused = refusal.item, name = refusal.name, reason = refusal.reason},
                     function() return message end)
    else
      ctx.out:problem(message)
    end
  end
end

local function report_notes(ctx, format, notes)
  for _, note in ipairs(notes) do
    local where = note.item > 0 and string.format("%s %d: ", format.item, note.item) or ""
    ctx.out:note(where .. note.text)
  end
end

-- The book to import into: --new-book NAME makes one (removed again when a
-- write fails), else --book or the selected book.  Returns the book and
-- whether it is new, or nil and the exit status.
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

local function import(format_name)
  local format = formats[format_name]
  return function(ctx, opts, args)
    local content, problem = read_file(args[1])
    if not content then return ctx:problem("cannot read " .. problem) end
    local parsed, refusals, notes, items = format.parse(content)
    if not parsed then return ctx:problem(args[1] .. ": " .. refusals) end
    local accepted, refused = imports.sort_out(parsed, refusals, items)
    report_notes(ctx, format, notes)
    if opts["dry-run"] then
      for _, entry in ipairs(accepted) do
        ctx.out:record({add = entry}, function() return "would add: " .. summary_of(entry) end)
      end
      report_refusals(ctx, format, refused, true)
      ctx.out:record({would_add = #accepted, refused = #refused}, function()
        return string.format("%d would be added, %d refused (nothing was written)", #accepted, #refused)
      end)
      return ctx.ok
    end
    report_refusals(ctx, format, refused, false)
    if #accepted == 0 then return ctx:problem(args[1] .. ": nothing to import") end
    local book, is_new = target_book(ctx, opts, format.default_book)
    if not book then return is_new end
    for i, entry in ipairs(accepted) do
      local code = ctx.pb.write_entry(entry, book)
      if code ~= 0 then
        if is_new then ctx.pb.delete_book(book) end
        ctx.out:problem(string.format("entry %d of %d could not be written; %s", i, #accepted,
                                      is_new and "the new book was removed again" or
                                      string.format("the %d before it were", i - 1)))
        return ctx:result("import", code)
      end
    end
    ctx.out:done({imported = #accepted, refused = #refused, book = book},
                 string.format("imported %d entries into book %d%s", #accepted, book,
                               #refused > 0 and string.format(", %d refused", #refused) or ""))
    return #refused == 0 and ctx.ok or ctx.failed
  end
end

-- Every entry of the book in store order, read by index (a book read would
-- leave out the test service's entries).
local function all_entries(pb, book)
  local list = {}
  for index = 0, entries.count(pb, book) - 1 do
    local entry = pb.read_entry(index, book)
    if next(entry) ~= nil then list[#list + 1] = entry end
  end
  return list
end

local function export(format_name)
  local format = formats[format_name]
  return function(ctx, opts)
    local book = ctx:book(opts)
    if not book then return ctx.failed end
    local list = all_entries(ctx.pb, book)
    local content = format.render(list)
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
end

local book_option = {name = "book", value = "BOOK", integer = true,
                     help = "the book (default: the selected book)"}
local new_book_option = {name = "new-book", value = "NAME",
                         help = "import into a new book of this name (\"\": a name for the format)"}
local dry_run_option = {name = "dry-run", help = "show what would be added and what is refused; write nothing"}
local output_option = {name = "output", value = "FILE", help = "write to FILE (default: standard output)"}

local function one_target(opts)
  if opts.book and opts["new-book"] then return "give --book or --new-book, not both" end
end

return {
  {name = "import-vcard", run = import("vcard"), arguments = {min = 1, max = 1, names = "FILE"},
   options = {book_option, new_book_option, dry_run_option}, prepare = one_target,
   summary = "Import vCards (2.1, 3.0, 4.0): name, numbers, addresses, photo URI.",
   usage = "pbl import-vcard FILE [--book BOOK | --new-book NAME] [--dry-run]",
   help = "FN (else N) is the name; TEL types cell, home, work, fax become mobile, home, work,\n" ..
          "fax, PREF the priority; 2.1's bare parameters and quoted-printable text (UTF-8 or\n" ..
          "ISO-8859-1) are read.  Inline photos are left out (the image is a reference).\n" ..
          "Every card is checked first; cards that cannot be written are refused with the\n" ..
          "reason and the others imported (exit status 1 when any was refused)."},
  {name = "import-csv", run = import("csv"), arguments = {min = 1, max = 1, names = "FILE"},
   options = {book_option, new_book_option, dry_run_option}, prepare = one_target,
   summary = "Import a Google Contacts or Outlook CSV file.",
   usage = "pbl import-csv FILE [--book BOOK | --new-book NAME] [--dry-run]",
   help = "The header row names the columns (Name or First/Last Name, Phone N - Value with its\n" ..
          "Type, Business/Home/Mobile Phone, E-mail addresses); several numbers in a cell are\n" ..
          "separated by ' ::: '.  UTF-8 (with or without a byte order mark) or ISO-8859-1,\n" ..
          "',' or ';' between fields.  Rows are checked and refused as for import-vcard."},
  {name = "export-vcard", run = export("vcard"), options = {book_option, output_option},
   summary = "Export a book as vCard 3.0.",
   usage = "pbl export-vcard [--book BOOK] [--output FILE]",
   help = "Name, numbers (type, priority 1 as PREF), addresses and the image as a photo URI;\n" ..
          "'pbl import-vcard' reads them back as the same entries."},
  {name = "export-csv", run = export("csv"), options = {book_option, output_option},
   summary = "Export a book as a Google Contacts CSV file.",
   usage = "pbl export-csv [--book BOOK] [--output FILE]",
   help = "Name, numbers and addresses with their types; 'pbl import-csv' reads it back."},
}
