-- The order of entries as the module sorts them, for merging and checking
-- the rows of two books in Lua.
--
-- By name: names compared as bytes with ASCII letters folded to lower
-- case (as strcasecmp in the C locale), entries without a name after all
-- named ones; entries that compare equal keep their reading order, the
-- main book's before the internal numbers book's.  (By modification
-- time the module orders newest first, equal times in reading order;
-- entry tables carry no time, so only its sorted read gives that order.)
-- A row is {entry = entry table, book = book id}; the reading order
-- within a book is the entry index.
local order = {}

local INTERNAL_BOOK = 255

-- As compare_names, for names already folded to lower case.
function order.compare_folded(x, y)
  if x == nil or y == nil then
    if x == y then return 0 end
    return x == nil and 1 or -1
  end
  if x == y then return 0 end
  -- Lua compares strings with strcoll; the interpreters run in the C
  -- locale unless a script changes it, where that is byte order.
  return x < y and -1 or 1
end

-- -1, 0 or 1 as name a sorts before, with or after name b (nil: no name).
function order.compare_names(a, b)
  return order.compare_folded(a and a:lower(), b and b:lower())
end

local function reading_order_less(a, b)
  local main_a, main_b = a.book ~= INTERNAL_BOOK, b.book ~= INTERNAL_BOOK
  if main_a ~= main_b then return main_a end
  return (a.entry.idx or 0) < (b.entry.idx or 0)
end

-- True when row a comes before row b by name.
function order.by_name(a, b)
  local c = order.compare_names(a.entry.name, b.entry.name)
  if c ~= 0 then return c < 0 end
  return reading_order_less(a, b)
end

-- The rows of two lists that are each in order, merged into one list in
-- order, at most limit rows (nil: all); on a tie the row of first comes
-- before the row of second.
function order.merge(first, second, less, limit)
  local merged, i, j = {}, 1, 1
  limit = limit or (#first + #second)
  while #merged < limit and (first[i] or second[j]) do
    if second[j] == nil or (first[i] ~= nil and not less(second[j], first[i])) then
      merged[#merged + 1] = first[i]
      i = i + 1
    else
      merged[#merged + 1] = second[j]
      j = j + 1
    end
  end
  return merged
end

-- True when the rows are in order by name: as by_name, with each name
-- folded once.
function order.is_sorted_by_name(rows)
  local previous_key, previous
  for i, row in ipairs(rows) do
    local name = row.entry.name
    local key = name and name:lower()
    if i > 1 then
      if previous_key == nil and key ~= nil then return false end
      if key ~= nil and previous_key ~= nil and key < previous_key then return false end
      if key == previous_key and reading_order_less(row, previous) then return false end
    end
    previous_key, previous = key, row
  end
  return true
end

-- True when the rows are in the order of less (equal neighbours allowed).
function order.is_sorted(rows, less)
  for i = 2, #rows do
    if less(rows[i], rows[i - 1]) then return false end
  end
  return true
end

return order
