-- Makes the books the browser tests search and delete in, and prints
-- their ids ("search <id>", "doomed <id>").  "Search" holds names that
-- differ in the case of ASCII and of other letters, numbers written in
-- national and international form, and an entry without a name; "Doomed"
-- holds twelve entries for the delete flows.
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the shared selection area cannot be attached")

local function book(name)
  local rc, id = pb.create_book(name, -1)
  assert(rc == 0, "create_book: " .. rc)
  return id
end

local function write(entry, id)
  local rc = pb.write_entry(entry, id)
  assert(rc == 0, "write_entry: " .. rc)
end

local search = book("Search")
write({ name = "Ångström Anders", numbers = { { number = "+46 8 555 0101", type = "work" } } }, search)
write({ name = "ångström lower", numbers = { { number = "+46 8 555 0102" } } }, search)
write({ name = "ECHO Upper", numbers = { { number = "+49 30 1234", type = "home" } } }, search)
write({ name = "echo lower", numbers = { { number = "030 5550199" } } }, search)
write({ name = "Müller Grete", numbers = { { number = "+49 (0)89 4711-0815", type = "mobile" } },
        emails = { { email = "grete.mueller.with.a.rather.long.address@example.org" } } }, search)
write({ numbers = { { number = "+49 30 9999 0000" } } }, search)

local doomed = book("Doomed")
for i = 1, 12 do
  write({ name = string.format("Doomed %02d", i), numbers = { { number = string.format("+49 40 %07d", i) } } }, doomed)
end
print("search " .. search)
print("doomed " .. doomed)
