-- Moving the entries a user ticked on a page to another book.  The ticked
-- boxes arrive as form fields "uid_<n>" = "on"; the script turns them into
-- a list of numeric unique ids and moves them with one call (one store
-- lock; the walk stops at the first failure).
--   lua5.1 examples/move_selected.lua
local pb = require "libphonebooklua"
assert(type(pb) == "table", "libphonebooklua cannot attach the shared selection area")

local _, from = pb.create_book("Move from", -1)
local _, to = pb.create_book("Move to", -1)
for _, name in ipairs({"Anna", "Ben", "Cleo", "Dev"}) do
  assert(pb.write_entry({name = name, numbers = {{number = "0" .. #name}}}, from) == 0)
end
local uid_of = {}
for _, entry in ipairs(pb.read_book(0, 0, pb.sort_by_name, from)) do uid_of[entry.name] = entry.uid end

-- The submitted form: Ben and Dev ticked.
local form = {["uid_" .. uid_of.Ben] = "on", ["uid_" .. uid_of.Dev] = "on", target = tostring(to)}

local uids = {}
for field, value in pairs(form) do
  local uid = field:match("^uid_(%d+)$")
  if uid and value == "on" then uids[#uids + 1] = tonumber(uid) end
end
table.sort(uids)

local rc = pb.move_entries_by_uid(uids, tonumber(form.target), from)
if rc ~= 0 then
  io.stderr:write("moving failed with result " .. rc .. "; entries before the failing one were moved\n")
  os.exit(1)
end
local function names(book)
  local list = {}
  for _, entry in ipairs(pb.read_book(0, 0, pb.sort_by_name, book)) do list[#list + 1] = entry.name end
  return table.concat(list, ", ")
end
print("left in book " .. from .. ": " .. names(from))
print("moved to book " .. to .. ": " .. names(to))
assert(names(from) == "Anna, Cleo" and names(to) == "Ben, Dev")
pb.delete_book(from)
pb.delete_book(to)
