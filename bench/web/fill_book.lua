-- Makes the book "Bench" with the given number of entries for the page
-- times (bench/web/page_times.sh): names of two words and a number, two
-- phone numbers and an address each, written in an order that is not the
-- order of the names.  Prints the book id and the unique id of one entry.
--   lua5.1 bench/web/fill_book.lua COUNT
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the shared selection area cannot be attached")

local count = assert(tonumber(arg[1]), "usage: fill_book.lua COUNT")
local FIRST = { "Ada", "Björn", "Clara", "Dmitri", "Emma", "Farid", "Grace", "Hiro", "Ines", "Jonas", "Kira", "Luis" }
local LAST = { "Example", "Sample", "Muster", "Okafor", "Ångström", "Novak", "Silva", "Tanaka", "Weber", "Young" }

local rc, book = pb.create_book("Bench", -1)
assert(rc == 0, "create_book: " .. rc)
local sample
for k = 0, count - 1 do
  local i = (k * 7919) % count
  local entry = {
    name = string.format("%s %s %05d", FIRST[i % #FIRST + 1], LAST[i % #LAST + 1], i),
    numbers = { { number = string.format("+49 30 %07d", i), type = "work" },
                { number = string.format("0170 %07d", i), type = "mobile" } },
    emails = { { email = string.format("person%05d@example.org", i) } },
  }
  local written = pb.write_entry(entry, book)
  assert(written == 0, "write_entry: " .. written)
end
for _, entry in ipairs(pb.read_book(0, 1, pb.sort_by_name, book)) do sample = entry.uid end
print(book, sample)
