-- Contacts from and to the files other programs write: vCard 2.1, 3.0 and
-- 4.0, Google and Outlook CSV (pbcore.vcard, pbcore.csv).  An import checks
-- every entry before it writes the first (pbcore.imports); --dry-run stops
-- there and shows what would be added, what is left out and what is
-- refused, and why.
local csv = require "pbcore.csv"
local entries = require "pbclient.entries"
local files = require "pbclient.files"
local imports = require "pbcore.imports"
local vcard = require "pbcore.vcard"

local formats = {
  vcard = {parse = vcard.parse, render = vcard.render, item = "card", default_book = "vCards"},
  csv = {parse = csv.parse, render = csv.render, item = "row", default_book = "Contacts"},
}

local function summary_of(entry)
  local numbers = {}
  for i, record in ipairs(entry.numbers or {}) do numbers[i] = entries.number_text(record) end
  return string.format("%s: %s", entry.name or "(no name)", #numbers > 0 and table.concat(numbers, "; ") or
                       "no number")
end

-- "card 3 (Ada): reason"
local function where(format, item, name)
  return string.format("%s %d%s", format.item, item, name and (" (" .. name .. ")") or "")
end

local function report_notes(ctx, format, notes)
  for _, note in ipairs(notes) do
    ctx.out:note((note.item > 0 and (where(format, note.item) .. ": ") or "") .. note.text)
  end
end

-- What the parser left out: a note each, or with --dry-run a record.
local function report_left_out(ctx, format, left_out, as_result)
  for _, item in ipairs(left_out) do
    local message = "left out: " .. where(format, item.item) .. ": " .. item.reason
    if as_result then
      ctx.out:record({left_out = item.item, reason = item.reason}, function() return message end)
    else
      ctx.out:note(message)
    end
  end
end

local function dry_run(ctx, format, accepted, refused)
  for _, entry in ipairs(accepted) do
    ctx.out:record({add = entry}, function() return "would add: " .. summary_of(entry) end)
  end
  for _, refusal in ipairs(refused) do
    ctx.out:record({refused = refusal.item, name = refusal.name, reason = refusal.reason}, function()
      return "refused: " .. where(format, refusal.item, refusal.name) .. ": " .. refusal.reason
    end)
  end
  ctx.out:record({would_add = #refused == 0 and #accepted or 0, refused = #refused}, function()
    if #refused > 0 then
      return string.format("%d refused: the import would write nothing (nothing was written)", #refused)
    end
    return string.format("%d would be added (nothing was written)", #accepted)
  end)
  return ctx.ok
end

-- Every entry is checked before the target book is made or the first entry
-- written: one refusal writes nothing.
local function import(format_name)
  local format = formats[format_name]
  return function(ctx, opts, args)
    local content, problem = files.read(args[1])
    if not content then return ctx:problem("cannot read " .. problem) end
    local parsed, left_out, notes, items = format.parse(content)
    if not parsed then return ctx:problem(args[1] .. ": " .. left_out) end
    local accepted, refused = imports.check(parsed, items)
    report_notes(ctx, format, notes)
    report_left_out(ctx, format, left_out, opts["dry-run"])
    if opts["dry-run"] then return dry_run(ctx, format, accepted, refused) end
    for _, refusal in ipairs(refused) do
      ctx.out:problem(string.format("%s: %s: %s", args[1], where(format, refusal.item, refusal.name),
                                    refusal.reason))
    end
    if #refused > 0 then
      return ctx:problem(string.format("%s: %d refused; nothing was imported", args[1], #refused))
    end
    if #accepted == 0 then return ctx:problem(args[1] .. ": nothing to import") end
    return files.write_all(ctx, opts, accepted, format.default_book)
  end
end

local function export(format_name)
  local format = formats[format_name]
  return function(ctx, opts)
    local book = ctx:book(opts)
    if not book then return ctx.failed end
    local list = files.book_entries(ctx.pb, book)
    return files.write_export(ctx, opts, format.render(list), #list, book)
  end
end

local book_option = files.book_option
local new_book_option = files.new_book_option("a name for the format")
local dry_run_option = {name = "dry-run", help = "show what would be added and what is refused; write nothing"}
local output_option = files.output_option

return {
  {name = "import-vcard", run = import("vcard"), arguments = {min = 1, max = 1, names = "FILE"},
   options = {book_option, new_book_option, dry_run_option}, prepare = files.one_target,
   summary = "Import vCards (2.1, 3.0, 4.0): name, numbers, addresses, photo URI.",
   usage = "pbl import-vcard FILE [--book BOOK | --new-book NAME] [--dry-run]",
   help = "FN (else N) is the name; TEL types cell, home, work, fax become mobile, home, work,\n" ..
          "fax, PREF the priority; 2.1's bare parameters and quoted-printable text (UTF-8 or\n" ..
          "ISO-8859-1) are read.  Inline photos are left out (the image is a reference).\n" ..
          "Cards without a name, number or address are left out (with a note).  Every card\n" ..
          "is checked first: when one cannot be written, nothing is, and the reasons are shown."},
  {name = "import-csv", run = import("csv"), arguments = {min = 1, max = 1, names = "FILE"},
   options = {book_option, new_book_option, dry_run_option}, prepare = files.one_target,
   summary = "Import a Google Contacts or Outlook CSV file.",
   usage = "pbl import-csv FILE [--book BOOK | --new-book NAME] [--dry-run]",
   help = "The header row names the columns (Name or First/Last Name, Phone N - Value with its\n" ..
          "Type, Business/Home/Mobile Phone, E-mail addresses); several numbers in a cell are\n" ..
          "separated by ' ::: '.  UTF-8 (with or without a byte order mark) or ISO-8859-1,\n" ..
          "',' or ';' between fields.  Rows are left out, checked and refused as for import-vcard."},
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
