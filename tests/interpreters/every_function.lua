-- Each of the module's 19 functions and both constants through a script,
-- over the real store: what the interpreters that cannot run the C++ suite
-- (the device's C libraries under qemu) check, and the same here under
-- every interpreter.  Each change is read back; the numbers that reach the
-- module pass through the interpreter's own number type (single precision
-- on the device).
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the module did not open: " .. tostring(pb))

local expect = dofile((arg[0]:match("^(.*/)") or "./") .. "expect.lua")

-- The names of a read, sorted here: a direct read gives the store's order.
local function names_of(entries)
  local names = {}
  for i, entry in ipairs(entries) do names[i] = entry.name or "" end
  table.sort(names, function(a, b) return a:lower() < b:lower() end)
  return table.concat(names, ",")
end

local function named(entries, name)
  for _, entry in ipairs(entries) do
    if entry.name == name then return entry end
  end
  error("no entry named " .. name, 2)
end

local function uids_of(entries)
  local uids = {}
  for i, entry in ipairs(entries) do uids[i] = entry.uid end
  return uids
end

expect(pb.sort_by_name, 0, "sort_by_name")
expect(pb.sort_by_modified, 1, "sort_by_modified")
expect(phonebooklua, pb, "the global module table")

-- Books: create, name, list, select.
local rc, first = pb.create_book("First", -1)
expect(rc, 0, "create_book")
expect(pb.set_book_name(first, "Renamed"), 0, "set_book_name")
local listed
for _, book in ipairs(pb.get_book_list()) do
  if book.id == first then listed = book.name end
end
expect(listed, "Renamed", "get_book_list after the rename")
pb.select_book(first)
expect(pb.get_book_id(), first, "get_book_id")

-- Entries with numbers, quickdial and vanity codes, an address, an image.
local written = {
  {name = "Zoe", numbers = {{number = "0301", type = "home", code = 7, vanity = "TAXI"}}},
  {name = "adam", numbers = {{number = "0302", type = "work", code = 12, prio = 1}},
   emails = {{email = "adam@example.org", type = "work"}}, image = "file:///adam.png"},
  {name = "Berta", numbers = {{number = "0303", type = "mobile"}}, category = 2},
}
for _, entry in ipairs(written) do expect(pb.write_entry(entry), 0, "write_entry " .. entry.name) end
expect(names_of(pb.read_book(0, 0, pb.sort_by_name)), "adam,Berta,Zoe", "read_book")
-- Merged with the (empty) internal numbers book, the read is in name order.
local merged = pb.read_book(1, 0, pb.sort_by_name)
expect(merged[1].name .. "," .. merged[2].name .. "," .. merged[3].name, "adam,Berta,Zoe",
       "read_book merged by name")
expect(#pb.read_book(0, 2, pb.sort_by_modified), 2, "read_book capped")

local adam = named(pb.read_book(0, 0, pb.sort_by_name), "adam")
local by_index = pb.read_entry(adam.idx)
expect(by_index.uid, adam.uid, "read_entry by the index read_book gave")
local by_uid = pb.read_entry_by_uid(adam.uid)
expect(by_uid.name, "adam", "read_entry_by_uid")
expect(by_uid.numbers[1].number, "0302", "number")
expect(by_uid.numbers[1].code, 12, "quickdial code")
expect(by_uid.numbers[1].prio, 1, "priority")
expect(by_uid.emails[1].email, "adam@example.org", "email")
expect(by_uid.image, "file:///adam.png", "image")
expect(next(pb.read_entry(9999)), nil, "read_entry past the end")
expect(next(pb.read_entry_by_uid(2000000)), nil, "read_entry_by_uid of no entry")

-- A change by uid keeps the number's id and replaces its text.
by_uid.numbers[1].number = "0399"
expect(pb.write_entry(by_uid), 0, "write_entry by uid")
local changed = pb.read_entry_by_uid(adam.uid)
expect(changed.numbers[1].number, "0399", "number changed")
expect(changed.numbers[1].id, by_uid.numbers[1].id, "number id kept")

-- Codes of the selected book; the lowest free quickdial skips 7 and 12.
expect(pb.get_all_quickdials()["7"], true, "quickdial 7 in use")
expect(pb.get_all_quickdials()["12"], true, "quickdial 12 in use")
expect(pb.get_all_vanity_codes()["8294"], true, "vanity TAXI as keypad digits")
local free = pb.find_free_quickdial()
assert(free >= 1 and free <= 99 and free ~= 7 and free ~= 12, "find_free_quickdial: " .. free)

-- The internal numbers book, alone and merged into a read.
expect(pb.write_entry({name = "Reception", numbers = {{number = "**610"}}}, 255), 0,
       "write_entry into book 255")
local internal = pb.read_internal_numbers_book(0, pb.sort_by_name)
local reception = named(internal, "Reception")
expect(reception.numbers[1].number, "**610", "internal number read with its prefix")
expect(#pb.read_book(1, 0, pb.sort_by_name), 3 + #internal, "read_book with the internal numbers")

-- Copy and move by uid between books, then the deletions.
local _, second = pb.create_book("Second", -1)
local entries = pb.read_book(0, 0, pb.sort_by_name, first)
local berta = named(entries, "Berta")
expect(pb.copy_entries_by_uid({adam.uid}, second, first), 0, "copy_entries_by_uid")
expect(names_of(pb.read_book(0, 0, pb.sort_by_name, second)), "adam", "the copy")
expect(pb.move_entries_by_uid({berta.uid}, second, first), 0, "move_entries_by_uid")
expect(names_of(pb.read_book(0, 0, pb.sort_by_name, first)), "adam,Zoe", "the source after the move")
expect(names_of(pb.read_book(0, 0, pb.sort_by_name, second)), "adam,Berta", "the target after the move")
expect(pb.copy_entries_by_uid({adam.uid}), 10, "copy_entries_by_uid without a target")

local zoe = named(pb.read_book(0, 0, pb.sort_by_name, first), "Zoe")
expect(pb.delete_entry_by_uid(zoe.uid, first), 0, "delete_entry_by_uid")
expect(pb.delete_entry(0, first), 0, "delete_entry")
expect(#pb.read_book(0, 0, pb.sort_by_name, first), 0, "the first book is empty")
expect(pb.delete_entries_by_uid(uids_of(pb.read_book(0, 0, pb.sort_by_name, second)), second), 0,
       "delete_entries_by_uid")
expect(#pb.read_book(0, 0, pb.sort_by_name, second), 0, "the second book is empty")
expect(pb.delete_entry_by_uid(reception.uid, 255), 0, "delete the internal number")

-- Argument errors come from the interpreter; table arguments give 10.
expect(pcall(pb.select_book), false, "select_book without a book")
expect(pb.write_entry("not a table"), 10, "write_entry of a string")
expect(pb.delete_entries_by_uid(5), 10, "delete_entries_by_uid of a number")

pb.delete_book(first)
pb.delete_book(second)
for _, book in ipairs(pb.get_book_list()) do
  assert(book.id ~= first and book.id ~= second, "a book was not deleted")
end
print("every function: ok")
