-- The book views through an index against the module's own reads, over
-- the real module and a new store: a book whose entries share names with
-- the internal numbers, many share a modification time (written within one
-- second) and a few are the test service's, which the module's book reads
-- leave out.  Every page, by name and by modification time, merged or not,
-- must be the same rows from the same books.
--   tests/run_over_new_store.sh build/pbstore lua5.1 tests/core/views_store_test.lua SOURCE_DIR
local source_dir = assert(arg[1], "usage: views_store_test.lua SOURCE_DIR")
package.path = source_dir .. "/core/?.lua;" .. source_dir .. "/tests/core/?.lua;" .. package.path
local check = require "check"
local index_of = require "kept_index"
local pb = require "libphonebooklua"
local views = require "pbcore.views"
local case, same = check.case, check.same
assert(type(pb) == "table", "the shared selection area cannot be attached")

local TEST_SERVICE = "150@hdtest.invalid"

local rc, book = pb.create_book("Views", -1)
assert(rc == 0, "create_book: " .. rc)
for i = 1, 300 do
  local n = (i * 7919) % 300
  local number = i % 97 == 0 and TEST_SERVICE or string.format("+49 30 %07d", n)
  -- Names repeat (n and n + 1 share one) and fall between book 255's.
  local name = string.format("%s %03d", ({"alpha", "Bravo", "charlie"})[n % 3 + 1], math.floor(n / 2))
  assert(pb.write_entry({name = name, numbers = {{number = number}}}, book) == 0)
end
for i = 1, 12 do
  local number = i % 5 == 0 and TEST_SERVICE or tostring(600 + i)
  assert(pb.write_entry({name = string.format("Bravo %03d", i * 12), numbers = {{number = number}}}, 255) == 0)
end

local function labels(rows)
  local out = {}
  for i, row in ipairs(rows) do out[i] = tostring(row.entry.uid) .. "/" .. row.book end
  return out
end

case("pages through an index are the module's pages, row for row and book for book", function()
  local index = index_of(pb, book)
  same(index.count, 300 - 3)
  for _, sort in ipairs({"name", "modified"}) do
    for _, merged in ipairs({false, true}) do
      -- Every offset: a row of book 255 at a page's first or last place is
      -- where a place counted one off shows.
      for offset = 0, 312, 3 do
        local wanted = {book = book, sort = sort, merged = merged, offset = offset, size = 5, count = false}
        local expected = labels(views.read(pb, wanted).rows)
        wanted.index = index
        same(labels(views.read(pb, wanted).rows), expected, sort .. (merged and " merged " or " ") .. offset)
      end
    end
  end
end)

check.finish()
