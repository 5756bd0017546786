-- Prints the store as the browser test checks it, one line a record:
--   book <id> <name> <entry count>
--   entry <book> <uid> <name> <numbers separated by |> <category> <image>
-- then "lock free" when a change can take the store lock at once, which
-- shows that no page left it held.
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the shared selection area cannot be attached")

local function line(...)
  local fields = { ... }
  for i = 1, #fields do fields[i] = tostring(fields[i]):gsub("[\t\n]", " ") end
  print(table.concat(fields, "\t"))
end

local function entries(book)
  if book == 255 then return pb.read_internal_numbers_book(0, pb.sort_by_name) end
  return pb.read_book(0, 0, pb.sort_by_name, book)
end

local books = pb.get_book_list()
books[#books + 1] = { id = 255, name = "Internal numbers" }
for _, book in ipairs(books) do
  local list = entries(book.id)
  line("book", book.id, book.name, #list)
  for _, entry in ipairs(list) do
    local numbers = {}
    for _, n in ipairs(entry.numbers or {}) do
      numbers[#numbers + 1] = n.number .. "/" .. (n.type or "") .. "/" .. (n.code or "")
    end
    line("entry", book.id, entry.uid, entry.name or "", table.concat(numbers, "|"), entry.category, entry.image or "")
  end
end

local rc, probe = pb.create_book("lock probe", -1)
if rc == 0 then
  pb.delete_book(probe)
  line("lock free")
else
  line("lock busy", rc)
end
