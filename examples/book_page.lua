-- A book page as a web page script builds it: the entries of one book
-- sorted by name or by modification time, one page at a time.  The query
-- parameters arrive as strings, as a web server hands them over:
--   lua5.1 examples/book_page.lua [page] [per_page] [order] [book]
--   (order: name or modified; defaults: page 1, 3 a page, name, the
--   selected book)
-- On a store whose book has no entries yet it fills a book "Page example".
local pb = require "libphonebooklua"
if type(pb) ~= "table" then
  io.stderr:write("libphonebooklua cannot attach the shared selection area (docs/reference.md)\n")
  os.exit(1)
end

local query = {page = arg[1] or "1", per_page = arg[2] or "3", order = arg[3] or "name", book = arg[4]}

-- Strings from the query become the numbers the module wants.
local page = math.max(1, math.floor(tonumber(query.page) or 1))
local per_page = math.max(1, math.floor(tonumber(query.per_page) or 3))
local book = tonumber(query.book) or pb.get_book_id()

if #pb.read_book(0, 1, pb.sort_by_name, book) == 0 then
  local rc, id = pb.create_book("Page example", -1)
  assert(rc == 0, "create_book: " .. rc)
  for _, name in ipairs({"Mia", "anton", "Lea", "Zoe", "bert", "Carla", "Ida"}) do
    assert(pb.write_entry({name = name, numbers = {{number = "+49 30 " .. #name .. "00", type = "home"}}},
                          id) == 0)
  end
  book = id
end

-- sort_by_modified sorts in the module.  By name the module sorts only a
-- read that merges the internal numbers book, so a page of one book is
-- sorted here, with the module's rule (letters without regard to case).
local rows
if query.order == "modified" then
  rows = pb.read_book(0, page * per_page, pb.sort_by_modified, book)
else
  rows = pb.read_book(0, 0, pb.sort_by_name, book)  -- store order
  for i, entry in ipairs(rows) do entry.position = i end
  table.sort(rows, function(a, b)
    local x, y = (a.name or ""):lower(), (b.name or ""):lower()
    if x ~= y then return x < y end
    return a.position < b.position
  end)
end

local total = #pb.read_book(0, 0, pb.sort_by_name, book)
local pages = math.max(1, math.ceil(total / per_page))
print(string.format("book %d, sorted by %s, page %d of %d", book, query.order, page, pages))
for i = (page - 1) * per_page + 1, math.min(page * per_page, #rows) do
  local entry = rows[i]
  local number = entry.numbers and entry.numbers[1] and entry.numbers[1].number or ""
  print(string.format("  %-10s %-16s uid %d", entry.name or "", number, entry.uid))
end
