-- Makes the book "Paging" with 120 entries for the browser test, written
-- in an order that is neither the order of their names nor its reverse.
-- Prints the book id.
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the shared selection area cannot be attached")

local WORDS = { "alpha", "Bravo", "charlie", "Delta", "echo", "Foxtrot", "golf", "Hotel", "india", "Juliett",
                "kilo", "Lima" }
local COUNT = 120

local rc, book = pb.create_book("Paging", -1)
assert(rc == 0, "create_book: " .. rc)
for k = 0, COUNT - 1 do
  local i = (k * 37) % COUNT
  local name = string.format("%s %03d", WORDS[i % #WORDS + 1], i)
  local written = pb.write_entry({ name = name, numbers = { { number = string.format("+49 30 555%04d", i), type = "work" } } },
                                 book)
  assert(written == 0, "write_entry: " .. written)
end
print(book)
