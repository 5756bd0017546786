-- A book page as a web page script builds it: the entries of one book
-- sorted by name or by modification time, one page at a time, read with
-- the core's book view (pbcore.views), which reads only what the page
-- shows.  The query parameters arrive as strings, as a web server hands
-- them over:
--   lua5.1 examples/book_page.lua [page] [per_page] [order] [book] [internal]
--   (order: name or modified; internal 1 merges the internal numbers book;
--   defaults: page 1, 3 a page, name, the selected book)
-- On a store whose book has no entries yet it fills a book "Page example".
local here = (arg[0]:match("^(.*)/[^/]*$") or ".")
-- The core: next to examples/ in the sources, share/lua/5.1 when installed
-- (this file in share/doc/libphonebooklua/examples).
package.path = here .. "/../core/?.lua;" .. here .. "/../../../lua/5.1/?.lua;" .. package.path
local views = require "pbcore.views"
local pb = require "libphonebooklua"
if type(pb) ~= "table" then
  io.stderr:write("libphonebooklua cannot attach the shared selection area (docs/reference.md)\n")
  os.exit(1)
end

local query = {page = arg[1] or "1", per_page = arg[2] or "3", order = arg[3] or "name", book = arg[4],
               internal = arg[5]}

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

-- One page: the rows tagged with their book (a merged row of book 255 is
-- written back into book 255), and the count of the book's entries.
local view = views.read(pb, {book = book, sort = query.order == "modified" and "modified" or "name",
                             merged = query.internal == "1", offset = (page - 1) * per_page,
                             size = per_page})
local pages = math.max(1, math.ceil(view.total / per_page))
print(string.format("book %d, sorted by %s, page %d of %d", book, query.order, page, pages))
for _, row in ipairs(view.rows) do
  local entry = row.entry
  local number = entry.numbers and entry.numbers[1] and entry.numbers[1].number or ""
  print(string.format("  %-10s %-16s uid %d in book %d", entry.name or "", number, entry.uid, row.book))
end
