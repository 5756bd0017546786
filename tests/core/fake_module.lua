-- A stand-in for the module's read functions over books held as Lua
-- lists, for the views' tests: read_entry, read_book and
-- read_internal_numbers_book with the module's direct and sorted modes,
-- limits, merge, test service filter and the "**" prefix of book 255.
-- An entry of a book is {name =, numbers =, uid =, time =}; time is the
-- modification time, which entry tables do not show.
local fake = {}

local INTERNAL = 255
local TEST_DOMAIN = "hdtest.invalid"

local function is_test_service(stored)
  local first = stored.numbers and stored.numbers[1]
  if not first then return false end
  for _, local_part in ipairs({"100", "150", "200", "250"}) do
    if first == local_part .. "@" .. TEST_DOMAIN then return true end
  end
  return false
end

local function table_of(stored, index, book)
  local entry = {idx = index, name = stored.name, category = 0, ringetoneidx = 0, uid = stored.uid or 0}
  if stored.numbers then
    entry.numbers = {}
    for i, number in ipairs(stored.numbers) do
      entry.numbers[i] = {number = (book == INTERNAL and "**" or "") .. number}
    end
  end
  return entry
end

-- books: {[id] = list of stored entries}; calls counts the reads by kind.
function fake.new(books)
  local pb = {sort_by_name = 0, sort_by_modified = 1, calls = {}}
  local function count(kind) pb.calls[kind] = (pb.calls[kind] or 0) + 1 end

  function pb.read_entry(index, book)
    count("read_entry")
    local stored = (books[book] or {})[index + 1]
    if not stored then return {} end
    return table_of(stored, index, book)
  end

  local function read(book_list, limit, sort, filter)
    local sorted_mode = sort ~= 0 or #book_list > 1
    local result, pending = {}, {}
    for _, book in ipairs(book_list) do
      for i, stored in ipairs(books[book] or {}) do
        count("entry")
        if not (filter and is_test_service(stored)) then
          if sorted_mode then
            pending[#pending + 1] = {stored = stored, index = i - 1, book = book, order = #pending}
          else
            result[#result + 1] = table_of(stored, i - 1, book)
            if limit ~= 0 and #result >= limit then return result end
          end
        end
      end
    end
    if not sorted_mode then return result end
    local function less(a, b)
      if sort == 0 then
        local x, y = a.stored.name and a.stored.name:lower(), b.stored.name and b.stored.name:lower()
        if x ~= y then
          if x == nil or y == nil then return y == nil end
          return x < y
        end
      elseif sort == 1 then
        local x, y = a.stored.time or 0, b.stored.time or 0
        if x ~= y then return x > y end
      end
      return a.order < b.order
    end
    table.sort(pending, less)
    if limit < 0 then return {} end
    for i, item in ipairs(pending) do
      if limit ~= 0 and i > limit then break end
      result[i] = table_of(item.stored, item.index, item.book)
    end
    return result
  end

  function pb.read_book(flag, limit, sort, book)
    count("read_book")
    if book == INTERNAL then return {} end
    return read(flag == 1 and {book, INTERNAL} or {book}, limit, sort, true)
  end

  function pb.read_internal_numbers_book(limit, sort)
    count("read_internal_numbers_book")
    return read({INTERNAL}, limit, sort, false)
  end

  return pb
end

return fake
