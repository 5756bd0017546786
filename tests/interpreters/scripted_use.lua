-- A script author's session with the module over the real store, run by
-- every interpreter the machine has (lua5.1, luajit).  LuaJIT unwinds Lua
-- errors through C frames like C++ exceptions, so the error paths that hold
-- the store lock are run here too: each must reach the script, and the next
-- change must go through at once (a lock left held would be refused).
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the module did not open: " .. tostring(pb))

local expect = dofile((arg[0]:match("^(.*/)") or "./") .. "expect.lua")

local rc, book = pb.create_book("Scripted", -1)
expect(rc, 0, "create_book")
pb.select_book(book)
expect(pb.get_book_id(), book, "selected book")

for _, name in ipairs({"Mia", "anton", "Lea"}) do
  expect(pb.write_entry({name = name, numbers = {{number = "0" .. #name, type = "home"}}}), 0,
         "write_entry " .. name)
end
local names = {}
for _, entry in ipairs(pb.read_book(0, 0, pb.sort_by_modified)) do names[#names + 1] = entry.name end
expect(#names, 3, "entries read back")
local by_name = pb.read_book(1, 2, pb.sort_by_name)
expect(#by_name, 2, "capped read")
expect(by_name[1].name .. "," .. by_name[2].name, "anton,Lea", "order by name")

-- An argument error comes from the interpreter, before any store call.
local ok, message = pcall(pb.read_entry)
expect(ok, false, "read_entry without arguments")
assert(message:find("bad argument #1", 1, true) and message:find("number expected", 1, true), message)

-- A raising __index while write_entry holds the lock: "uid" and "idx" are
-- read before the lock is taken, "numbers" only under it, after the new
-- entry's document was read.
local raising = setmetatable({}, {__index = function(_, key)
  if key == "numbers" then error("no field " .. key) end
end})
ok, message = pcall(pb.write_entry, raising)
expect(ok, false, "write_entry with a raising table")
assert(tostring(message):find("no field numbers", 1, true), tostring(message))
expect(#pb.read_book(0, 0, pb.sort_by_name), 3, "nothing written by the failed write")
expect(pb.set_book_name(book, "Scripted again"), 0, "a change after the error")

-- A raising __index in the middle of a uid list: the first item is deleted,
-- the error reaches the script, the lock is released.  (The hole sits in a
-- long enough array that both interpreters report a length past it.)
local first = pb.read_entry(0)
local list = setmetatable({first.uid, nil, 0, 0, 0, 0, 0, 0},
                          {__index = function() error("list broken") end})
assert(#list == 8, "length past the hole: " .. #list)
ok, message = pcall(pb.delete_entries_by_uid, list)
expect(ok, false, "delete_entries_by_uid with a raising list")
assert(tostring(message):find("list broken", 1, true), tostring(message))
expect(next(pb.read_entry_by_uid(first.uid)), nil, "the first item was deleted")
expect(pb.delete_entries_by_uid({}), 0, "a change after the error")

pb.delete_book(book)
for _, listed in ipairs(pb.get_book_list()) do
  assert(listed.id ~= book, "the book was not deleted")
end
print("scripted use: ok")
