-- A small phonebook client: lists the books, fills a "Demo" book on the
-- first run, selects it and prints it sorted by name with its quickdial
-- codes.
--   scripts/demo.sh run lua5.1 examples/phonebook_demo.lua
-- (or LUA_CPATH="build/?.so;;" lua5.1 examples/phonebook_demo.lua, which uses the
-- machine's selection segment and your default database)
local pb = require "libphonebooklua"
if type(pb) ~= "table" then
  io.stderr:write("libphonebooklua: the shared selection area cannot be attached\n")
  os.exit(1)
end

print(string.format("selected book: %d", pb.get_book_id()))

local demo_book
print("books:")
for _, book in ipairs(pb.get_book_list()) do
  print(string.format("  %3d  %-20s modified %s", book.id, book.name,
                      os.date("%Y-%m-%d %H:%M:%S", book.modified)))
  if book.name == "Demo" then demo_book = book.id end
end

-- The book is made on the first run only.
if demo_book == nil then
  local rc, id = pb.create_book("Demo", -1)
  if rc ~= 0 then
    io.stderr:write("create_book failed: " .. rc .. "\n")
    os.exit(1)
  end
  demo_book = id
  local entries = {
    {name = "Grace", numbers = {{number = "+49 30 1234567", type = "home", code = 2}},
     emails = {{email = "grace@example.org", type = "private"}}},
    {name = "Alan", numbers = {{number = "+44 20 7946 0000", type = "work", code = 1},
                               {number = "+44 7700 900000", type = "mobile"}}},
    {name = "Edsger", numbers = {{number = "+31 20 555 0100", type = "home"}},
     doorphone = {{video_url = "rtsp://door.example/stream", door_opener_key = "#9"}}},
  }
  for _, entry in ipairs(entries) do
    local written = pb.write_entry(entry, demo_book)
    if written ~= 0 then io.stderr:write("write_entry failed: " .. written .. "\n") end
  end
  print(string.format("made book %d \"Demo\" with %d entries", demo_book, #entries))
end

pb.select_book(demo_book)  -- the store saves the selection
print(string.format("selected book: %d", pb.get_book_id()))

local book = pb.get_book_id()
-- Flag 1 merges the internal numbers book and sorts the whole by name.
print(string.format("book %d with the internal numbers, by name:", book))
for _, entry in ipairs(pb.read_book(1, 0, pb.sort_by_name, book)) do
  local numbers = {}
  for _, n in ipairs(entry.numbers or {}) do
    numbers[#numbers + 1] = n.number .. (n.type and (" (" .. n.type .. ")") or "") ..
                            (n.code and (" quickdial " .. n.code) or "")
  end
  print(string.format("  [%d] uid %d  %-8s %s", entry.idx or -1, entry.uid, entry.name or "",
                      table.concat(numbers, ", ")))
end

local codes = {}
for code in pairs(pb.get_all_quickdials()) do codes[#codes + 1] = code end
table.sort(codes)
print("quickdial codes in use: " .. (#codes > 0 and table.concat(codes, " ") or "none"))
print("free quickdial index: " .. pb.find_free_quickdial())
