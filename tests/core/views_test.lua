-- The book views over a stand-in of the module's reads (fake_module.lua):
-- which book each row is credited to, the order and the page, and how
-- much each view reads.
--   LUA_PATH="core/?.lua;tests/core/?.lua;;" lua5.1 tests/core/views_test.lua
local check = require "check"
local fake = require "fake_module"
local index_of = require "kept_index"
local views = require "pbcore.views"
local case, same = check.case, check.same

-- "name/book" of each row of a view.
local function labels(view)
  local out = {}
  for i, row in ipairs(view.rows) do out[i] = tostring(row.entry.name) .. "/" .. row.book end
  return out
end

local function sorted_book(n, prefix)
  local list = {}
  for i = 1, n do list[i] = {name = string.format("%s%05d", prefix, i), uid = i, time = i} end
  return list
end

case("the Door case: equal entries of book 0 and book 255 are each credited to their own book", function()
  -- Both are the first entry of their book, uid 1, index 0, no numbers:
  -- their entry tables are the same.
  for _, times in ipairs({{5, 5}, {7, 3}}) do
    local pb = fake.new({[0] = {{name = "Door", uid = 1, time = times[1]}, {name = "Zoe", uid = 2, time = 1}},
                         [255] = {{name = "Door", uid = 1, time = times[2]}}})
    for _, sort in ipairs(views.SORTS) do
      local view = views.read(pb, {book = 0, sort = sort, merged = true})
      local books = {}
      for _, row in ipairs(view.rows) do
        if row.entry.name == "Door" then books[#books + 1] = row.book end
      end
      same(books, {0, 255}, sort .. " " .. times[1])
      same(view.total, 3)
    end
  end
  -- With numbers (book 255's carry "**") the tables differ.
  local pb = fake.new({[0] = {{name = "Door", uid = 1, numbers = {"11"}, time = 1}},
                       [255] = {{name = "Door", uid = 1, numbers = {"11"}, time = 9}}})
  local view = views.read(pb, {book = 0, sort = "modified", merged = true})
  same(labels(view), {"Door/255", "Door/0"})
  same(view.rows[1].entry.numbers[1].number, "**11")
end)

case("merged by name: the two books interleave as the module sorts, nameless last", function()
  local pb = fake.new({[0] = {{name = "anna"}, {name = "Carl"}, {name = "erik"}, {}},
                       [255] = {{name = "Bert"}, {name = "carl"}, {name = "Dora"}, {}}})
  same(labels(views.read(pb, {book = 0, merged = true})),
       {"anna/0", "Bert/255", "Carl/0", "carl/255", "Dora/255", "erik/0", "nil/0", "nil/255"})
  same(labels(views.read(pb, {book = 0, merged = true, offset = 2, size = 3})),
       {"Carl/0", "carl/255", "Dora/255"})
end)

case("a page by name reads no more entries than it shows and its offset", function()
  local pb = fake.new({[3] = sorted_book(1000, "n"), [255] = sorted_book(50, "i")})
  local view = views.read(pb, {book = 3, offset = 40, size = 20, count = false})
  same(#view.rows, 20)
  same(view.rows[1].entry.name, "n00041")
  same(pb.calls.entry, 60)
  pb.calls.entry = 0
  view = views.read(pb, {book = 3, merged = true, offset = 0, size = 10, count = false})
  same(labels(view)[1], "i00001/255")
  same(pb.calls.entry, 20)
end)

case("the count is the book's entries, of both books when merged, found in few reads", function()
  local pb = fake.new({[3] = sorted_book(1000, "n"), [255] = sorted_book(5, "i"), [4] = {}})
  local view = views.read(pb, {book = 3, size = 20})
  same(view.total, 1000)
  if pb.calls.read_entry > 20 then error("count took " .. pb.calls.read_entry .. " reads", 0) end
  for _, n in ipairs({1, 2, 15, 16, 17, 255, 256, 257, 4097}) do
    same(views.count(fake.new({[1] = sorted_book(n, "x")}), 1), n, "count of " .. n)
  end
  same(views.read(pb, {book = 3, size = 20, merged = true}).total, 1005)
  same(views.read(pb, {book = 4, size = 20}).total, 0)
  same(#views.read(pb, {book = 4, size = 20}).rows, 0)
end)

case("a book the store does not keep in name order is read whole and ordered", function()
  local pb = fake.new({[1] = {{name = "b"}, {name = "a"}, {name = "d"}, {name = "c"}}})
  same(labels(views.read(pb, {book = 1, size = 2})), {"a/1", "b/1"})
  same(labels(views.read(pb, {book = 1, size = 2, offset = 2})), {"c/1", "d/1"})
end)

case("by modification time: newest first, with the module's capped sorted read", function()
  local book = {{name = "old", time = 1}, {name = "new", time = 9}, {name = "mid", time = 5}, {name = "none"}}
  local pb = fake.new({[2] = book, [255] = {{name = "int", time = 7, numbers = {"5"}}}})
  same(labels(views.read(pb, {book = 2, sort = "modified"})), {"new/2", "mid/2", "old/2", "none/2"})
  same(labels(views.read(pb, {book = 2, sort = "modified", merged = true, size = 3})),
       {"new/2", "int/255", "mid/2"})
  same(labels(views.read(pb, {book = 255, sort = "modified", merged = true})), {"int/255"})
end)

case("merged by modification time: test service rows the merged read leaves out do not shift the tags", function()
  local internal = {{name = "probe", numbers = {"100@hdtest.invalid"}, time = 9},
                    {name = "near", numbers = {"100@other.invalid"}, time = 8},
                    {name = "x1", numbers = {"1"}, time = 6}, {name = "x2", numbers = {"2"}, time = 4}}
  local pb = fake.new({[0] = {{name = "m1", numbers = {"1"}, time = 7}, {name = "m2", numbers = {"2"}, time = 5}},
                       [255] = internal})
  same(labels(views.read(pb, {book = 0, sort = "modified", merged = true})),
       {"near/255", "m1/0", "x1/255", "m2/0", "x2/255"})
  -- A capped read of book 255 that holds a filtered row is read again whole.
  same(labels(views.read(pb, {book = 0, sort = "modified", merged = true, size = 4})),
       {"near/255", "m1/0", "x1/255", "m2/0"})
end)

case("store order: the main book, then the internal numbers book", function()
  local pb = fake.new({[0] = {{name = "z"}, {name = "a"}}, [255] = {{name = "m"}}})
  same(labels(views.read(pb, {book = 0, sort = "store", merged = true})), {"z/0", "a/0", "m/255"})
  same(labels(views.read(pb, {book = 0, sort = "store", merged = true, size = 2})), {"z/0", "a/0"})
  same(labels(views.read(pb, {book = 0, sort = "store", size = 1})), {"z/0"})
end)

case("a page past the end is empty and keeps the count", function()
  local pb = fake.new({[0] = sorted_book(5, "n")})
  local view = views.read(pb, {book = 0, offset = 20, size = 20})
  same(#view.rows, 0)
  same(view.total, 5)
end)

case("the entry just added is found under its name by its highest unique id", function()
  local sorted = {{name = "Ada", uid = 4}, {name = "bob", uid = 9}, {name = "Bob", uid = 12}, {name = "BOB", uid = 3},
                  {name = "Cy", uid = 5}, {uid = 7}, {uid = 11}}
  local pb = fake.new({[1] = sorted})
  local cases = {{"Bob", 12}, {"bob", 9}, {"Ada", 4}, {nil, 11}, {"Cy", 5}, {"Dan", nil}}
  for _, c in ipairs(cases) do
    local found = views.added_entry(pb, 1, c[1])
    same(found and found.uid, c[2], tostring(c[1]))
  end
  -- In a book the store does not keep in name order, the whole book is read.
  pb = fake.new({[1] = {{name = "Zed", uid = 1}, {name = "Ada", uid = 2}, {name = "Ada", uid = 3}, {name = "Bo", uid = 4}}})
  same(views.added_entry(pb, 1, "Ada").uid, 3)
  same(views.added_entry(pb, 1, "Zed").uid, 1)
  -- Unique ids of 2^31 and more arrive negative and are the highest.
  pb = fake.new({[1] = {{name = "Ada", uid = 2147483520}, {name = "Ada", uid = -2147483648}}})
  same(views.added_entry(pb, 1, "Ada").uid, -2147483648)
end)

-- A book of 60 entries in name order with times out of order, some equal
-- (also to the internal numbers' times), and a book 255 whose entries
-- fall between them, one of them the test service's.
local function mixed_books()
  local main, internal = {}, {}
  for i = 1, 60 do main[i] = {name = string.format("m%03d", i), uid = 100 + i, numbers = {tostring(i)}, time = (i * 37) % 23} end
  main[61] = {uid = 500, time = 4}
  for i = 1, 6 do
    internal[i] = {name = string.format("m%03d", i * 9), uid = i, numbers = {tostring(600 + i)}, time = (i * 5) % 23}
  end
  internal[7] = {name = "probe", uid = 7, numbers = {"100@hdtest.invalid"}, time = 22}
  return {[2] = main, [255] = internal}
end

case("a page read through an index is the page of the module's reads, and reads only the page", function()
  local books = mixed_books()
  local pb = fake.new(books)
  local index = index_of(pb, 2)
  same(index.count, 61)
  for _, sort in ipairs({"name", "modified"}) do
    for _, merged in ipairs({false, true}) do
      local pages = {{0, 10}, {20, 20}, {50, 20}, {70, 10}}
      for offset = 0, 68 do pages[#pages + 1] = {offset, 3} end
      for _, page in ipairs(pages) do
        local wanted = {book = 2, sort = sort, merged = merged, offset = page[1], size = page[2], count = false}
        local expected = labels(views.read(pb, wanted))
        wanted.index = index
        pb.calls = {}
        local got = views.read(pb, wanted)
        local what = sort .. (merged and " merged " or " ") .. page[1] .. "+" .. page[2]
        same(labels(got), expected, what)
        -- Book 255 is read whole (it is small), the main book never.
        if (pb.calls.entry or 0) > #books[255] then error(what .. ": a read of the main book", 0) end
        if (pb.calls.read_entry or 0) > page[2] + 6 then error(what .. ": " .. pb.calls.read_entry .. " reads", 0) end
      end
    end
  end
end)

-- A kept index is trusted only while its book is unchanged (the front end
-- checks the book's time); the unique ids of the rows read are checked
-- all the same, and book 255, which has no time, is checked each time.
case("an index that no longer fits the rows it names gives way to the module's reads", function()
  local cases = {
    {"an entry was replaced by a newer one", function(books)
      books[2][12] = {name = "m012 new", uid = 999, numbers = {"12"}, time = 30}
    end},
    {"an entry was deleted", function(books) table.remove(books[2], 3) end},
    {"an internal number was added", function(books) table.insert(books[255], 2, {name = "new", uid = 9, time = 1}) end},
    {"an internal number changed", function(books) books[255][3].numbers = {"699"} end},
    {"an internal number was written again unchanged (now the newest)", function(books) books[255][2].time = 40 end},
  }
  for _, c in ipairs(cases) do
    local books = mixed_books()
    local pb = fake.new(books)
    local index = index_of(pb, 2)
    c[2](books)
    for _, sort in ipairs({"name", "modified"}) do
      for _, merged in ipairs({false, true}) do
        -- The page shows every entry, so every unique id is checked.
        local wanted = {book = 2, sort = sort, merged = merged, offset = 0, size = 70, count = false}
        local expected = labels(views.read(pb, wanted))
        wanted.index = index
        same(labels(views.read(pb, wanted)), expected, c[1] .. ", " .. sort .. (merged and " merged" or ""))
      end
    end
  end
  -- An internal number that went away leaves the others where they were.
  local books = mixed_books()
  local pb = fake.new(books)
  local index = index_of(pb, 2)
  table.remove(books[255], 2)
  local wanted = {book = 2, sort = "modified", merged = true, offset = 0, size = 30, count = false}
  local expected = labels(views.read(pb, wanted))
  wanted.index = index
  pb.calls = {}
  same(labels(views.read(pb, wanted)), expected)
  same(pb.calls.entry, 6, "only book 255 is read whole")
end)

case("the Door case through an index: each Door is credited to its own book", function()
  for _, times in ipairs({{5, 5}, {7, 3}, {3, 7}}) do
    local pb = fake.new({[0] = {{name = "Door", uid = 1, time = times[1]}, {name = "Zoe", uid = 2, time = 4}},
                         [255] = {{name = "Door", uid = 1, time = times[2]}}})
    local index = index_of(pb, 0)
    for _, sort in ipairs({"name", "modified"}) do
      local wanted = {book = 0, sort = sort, merged = true, size = 20, count = false}
      local expected = labels(views.read(pb, wanted))
      wanted.index = index
      local got = labels(views.read(pb, wanted))
      same(got, expected, sort .. " " .. times[1] .. "/" .. times[2])
      local doors = {}
      for _, label in ipairs(got) do if label:find("^Door/") then doors[#doors + 1] = label end end
      table.sort(doors)
      same(doors, {"Door/0", "Door/255"})
    end
  end
end)

check.finish()
