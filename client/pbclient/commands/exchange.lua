-- Exchanging books with files: export to JSON and import it back (vCard
-- and CSV files: commands/contacts.lua).
local entries = require "pbclient.entries"
local json = require "pbclient.json"
local files = require "pbclient.files"

local format = "pbl-book 1"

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
  local list = files.book_entries(ctx.pb, book)
  return files.write_export(ctx, opts, export_text(info and info.name or "Internal numbers", list), #list, book)
end

local function import(ctx, opts, args)
  local content, problem = files.read(args[1])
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
  return files.write_all(ctx, opts, list, name)
end

local book_option = files.book_option
local new_book_option = files.new_book_option("the file's name")

return {
  {name = "export", run = export, options = {book_option, files.output_option},
   summary = "Export a book to a JSON file, every entry with every field.",
   usage = "pbl export [--book BOOK] [--output FILE]",
   help = "The file holds the book's name and its entries in store order, one a line, without\n" ..
          "what the store assigns (indexes, unique ids, the ids of numbers and addresses).\n" ..
          "'pbl import' reads it back; the export of the imported book is the same file."},
  {name = "import", run = import, arguments = {min = 1, max = 1, names = "FILE"},
   options = {book_option, new_book_option}, prepare = files.one_target,
   summary = "Import a file made by 'pbl export' (FILE - reads standard input).",
   usage = "pbl import FILE [--book BOOK | --new-book NAME]",
   help = "Every entry is checked before the first one is written; each becomes a new entry."}
}
