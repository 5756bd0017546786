-- "door_case.lua make": makes the book "Doors" whose first entry is a
-- copy of the first entry of the internal numbers book (uid 1, index 0 in
-- both; its number already carries "**"), so that the two entry tables
-- are the same; prints the book id.  "door_case.lua undo": gives the
-- internal entry its name back and deletes the book.
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the shared selection area cannot be attached")

local internal = pb.read_entry(0, 255)
-- A book id used before keeps counting its unique ids, so books are made
-- until one gives the copy the internal entry's uid; the others go again.
local function make_copy()
  local copy = { name = internal.name, category = internal.category, ringtoneidx = internal.ringetoneidx,
                 numbers = { { number = internal.numbers[1].number, type = internal.numbers[1].type } } }
  local spare = {}
  for _ = 1, 10 do
    local rc, book = pb.create_book("Doors", -1)
    assert(rc == 0, "create_book: " .. rc)
    assert(pb.write_entry(copy, book) == 0)
    if pb.read_entry(0, book).uid == internal.uid then
      for _, id in ipairs(spare) do pb.delete_book(id) end
      return book
    end
    spare[#spare + 1] = book
  end
  error("no book gave the copy uid " .. internal.uid)
end

if arg[1] == "make" then
  local book = make_copy()
  local a, b = pb.read_entry(0, book), pb.read_entry(0, 255)
  assert(a.uid == b.uid and a.idx == b.idx and a.name == b.name and a.numbers[1].number == b.numbers[1].number,
         "the two entries do not read the same")
  print(book)
else
  for _, book in ipairs(pb.get_book_list()) do
    if book.name == "Doors" then pb.delete_book(book.id) end
  end
  internal.name, internal.ringtoneidx = "Kitchen", internal.ringetoneidx
  assert(pb.write_entry(internal, 255) == 0)
end
