-- An index of a book as a front end keeps one, for the views' tests: the
-- entries' unique ids and indexes in the store's order (name order) and in
-- modification-time order, and the placement of book 255, all made from
-- the book as it is now (pbcore.views.modification_order).
local views = require "pbcore.views"

return function(pb, book)
  local newest, internal = views.modification_order(pb, book)
  local by_index = {}
  for _, entry in ipairs(newest) do by_index[#by_index + 1] = entry end
  table.sort(by_index, function(a, b) return a.idx < b.idx end)
  local function at(list) return function(k) local e = list[k]; if e then return e.uid, e.idx end end end
  return {count = #newest, by_name = at(by_index), by_modified = at(newest), internal = internal}
end
