-- The list that a page was opened from: a view of a book page, or the
-- search of every book.  Entry pages and the edit form carry it along as
-- query or hidden-field pairs ("list" = the book id or "all", then the
-- view), so that each of them links back there and a change returns
-- there instead of to a default view.
local cgi = require "pbweb.cgi"
local rows = require "pbweb.rows"
local validate = require "pbweb.validate"

local M = {}

M.ALL_BOOKS = "all"

-- The list named by params, or nil when they name none.
function M.from(params)
  local list = cgi.first(params, "list")
  if list ~= M.ALL_BOOKS then list = list and validate.book(list) end
  if not list then return nil end
  return { list = list, view = rows.view(params, cgi.first) }
end

-- The list of a book page in its first view.
function M.of_book(book)
  return { list = book, view = rows.view({}, cgi.first) }
end

-- The book page of a view, or the search of every book, as a list.
function M.of_view(list, view)
  return { list = list, view = view }
end

-- The pairs that name the list again, to add to a link or a form.
function M.pairs(back)
  local list = rows.view_pairs(back.list, back.view)
  list[1] = { "list", back.list }
  return list
end

-- The link to the list itself; extra pairs (a note, say) are added, and
-- changes ({page = 2}, say) change the view as rows.view_pairs does.
function M.link(back, extra, changes)
  local list = rows.view_pairs(back.list, back.view, changes)
  local script = "book.lua"
  if back.list == M.ALL_BOOKS then
    script = "search.lua"
    table.remove(list, 1)
  end
  for _, pair in ipairs(extra or {}) do list[#list + 1] = pair end
  return cgi.link(script, list)
end

-- The words of a link back to the list.
function M.text(back)
  if back.list == M.ALL_BOOKS then return "Back to the search" end
  if back.view.q ~= "" then return "Back to the search results" end
  return "Back to the book"
end

-- pairs_a followed by pairs_b, a new list.
function M.join(pairs_a, pairs_b)
  local list = {}
  for _, pair in ipairs(pairs_a) do list[#list + 1] = pair end
  for _, pair in ipairs(pairs_b) do list[#list + 1] = pair end
  return list
end

return M
