-- Makes the benchmark's book: COUNT entries (default 10,000) with names in
-- an order that is not the order of their names, each with a number and
-- an address, and 20 internal numbers in book 255.  Prints the book id.
--   lua5.1 fill_book.lua [COUNT]
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the shared selection area cannot be attached")

local count = tonumber(arg[1] or "") or 10000
local rc, book = pb.create_book("Bench", -1)
assert(rc == 0, "create_book: " .. rc)
for i = 1, count do
  local n = (i * 7919) % count
  local written = pb.write_entry({
    name = string.format("%s %05d", ({"alpha", "Bravo", "charlie", "Delta"})[math.floor(n * 4 / count) + 1], n),
    numbers = {{number = string.format("+49 30 %07d", n), type = "home"}},
    emails = {{email = string.format("user%05d@example.org", n), type = "work"}},
  }, book)
  assert(written == 0, "write_entry: " .. written)
end
for i = 1, 20 do
  assert(pb.write_entry({name = string.format("Extension %02d", i), numbers = {{number = tostring(600 + i)}}}, 255) == 0)
end
print(book)
