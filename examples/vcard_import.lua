-- Importing a vCard file (2.1, 3.0 or 4.0) into a new book with the core's
-- vCard reader (core/pbcore/vcard.lua): each card becomes an entry with
-- its name, numbers, e-mail addresses and photo URI.
--   lua5.1 examples/vcard_import.lua [file.vcf]   (default: examples/contacts.vcf)
-- The client's and the core's files: next to examples/ in the sources,
-- under share/libphonebooklua and share/lua/5.1 when installed (this file
-- in share/doc/...).
local here = (arg[0]:match("^(.*)/[^/]*$") or ".")
package.path = here .. "/../client/?.lua;" .. here .. "/../core/?.lua;" ..
               here .. "/../../../libphonebooklua/client/?.lua;" .. here .. "/../../../lua/5.1/?.lua;" ..
               package.path
local vcard = require "pbcore.vcard"
local pb = require "libphonebooklua"
assert(type(pb) == "table", "libphonebooklua cannot attach the shared selection area")

local path = arg[1] or (here .. "/contacts.vcf")
local file = assert(io.open(path, "rb"))
local cards, refusals, notes = vcard.parse(file:read("*a"))
file:close()
if not cards then
  io.stderr:write(path .. ": " .. refusals .. "\n")
  os.exit(1)
end

local rc, book = pb.create_book("vCard import", -1)
assert(rc == 0, "create_book: " .. rc)
for i, entry in ipairs(cards) do
  local written = pb.write_entry(entry, book)
  if written ~= 0 then
    io.stderr:write(string.format("card %d could not be written: result %d\n", i, written))
    os.exit(1)
  end
end
for _, refusal in ipairs(refusals) do print(string.format("card %d left out: %s", refusal.item, refusal.reason)) end
for _, note in ipairs(notes) do print(string.format("card %d: %s", note.item, note.text)) end
for _, entry in ipairs(pb.read_book(0, 0, pb.sort_by_name, book)) do
  print(string.format("%-20s %d numbers, %d e-mail addresses%s", entry.name or "?", #(entry.numbers or {}),
                      #(entry.emails or {}), entry.image and (", photo " .. entry.image) or ""))
end
pb.delete_book(book)
