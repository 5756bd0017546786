-- The search of every book, the internal numbers included: the entries
-- that a name part or a number matches, by name, a page at a time, each
-- with its book.
local app = require "pbweb.app"
local back = require "pbweb.back"
local cgi = require "pbweb.cgi"
local entry_list = require "pbweb.entry_list"
local html = require "pbweb.html"
local rows = require "pbweb.rows"
local search = require "pbweb.search"
local search_list = require "pbweb.search_list"
local validate = require "pbweb.validate"
local h = html.escape

local NOTES = { deleted = "The entry was deleted." }

local function search_form(view)
  return table.concat({
    '<form method="get" action="search.lua" class="search" role="search">',
    '<input type="hidden" name="size" value="', h(view.size), '">',
    '<label for="q">Search every book</label> ',
    '<input type="search" name="q" id="q" value="', h(view.q), '" maxlength="', search.MAX_LENGTH, '" ',
    'placeholder="name or number"> <button type="submit">Search</button></form>\n' })
end

local function size_form(view)
  return table.concat({
    '<form method="get" action="search.lua" class="view"><input type="hidden" name="q" value="', h(view.q), '">',
    '<label for="size">Entries per page</label> <select name="size" id="size">',
    entry_list.size_options(rows.PAGE_SIZES, view.size), '</select> <button type="submit">Show</button></form>\n' })
end

-- Every book to search, with its modification time (none for book 255).
local function searched_books(books)
  local list, names = {}, {}
  for _, book in ipairs(books) do
    list[#list + 1] = { id = book.id, modified = book.modified }
    names[book.id] = app.book_name(books, book.id)
  end
  list[#list + 1] = { id = app.INTERNAL_BOOK }
  names[app.INTERNAL_BOOK] = app.book_name(books, app.INTERNAL_BOOK)
  return list, names
end

app.run(function(request, pb)
  local books = pb.get_book_list()
  local view = rows.view(request.query, cgi.first)
  view.sort, view.internal = "name", false
  local q, problem = validate.text(view.q, "The search text", search.MAX_LENGTH)
  view.q = q or ""
  local parts = { app.note(request, NOTES) }
  if problem then parts[#parts + 1] = html.message("error", problem, "Enter a part of a name or a number.") end
  parts[#parts + 1] = search_form(view)
  if view.q == "" then
    parts[#parts + 1] = '<p>Enter a part of a name or a number to find the entries of every book that have it.</p>\n' ..
                        '<p>' .. html.link("index.lua", "Back to the books") .. '</p>\n'
    return cgi.send(problem and 400 or 200, html.page("Search", table.concat(parts)))
  end
  local searched, names = searched_books(books)
  local found = search_list.find(pb, searched, view.q, "name")
  local slice, page, pages = rows.slice(found, view.size, view.page)
  view.page = page
  local list = back.of_view(back.ALL_BOOKS, view)
  parts[#parts + 1] = '<p class="summary">' ..
    h((#found == 1 and "1 entry matches" or (#found .. " entries match")) .. " “" .. view.q .. "” in the books.") ..
    '</p>\n'
  parts[#parts + 1] = size_form(view)
  local link_of_page = function(n) return back.link(list, nil, { page = n }) end
  parts[#parts + 1] = entry_list.pager(link_of_page, page, pages)
  parts[#parts + 1] = entry_list.table(search_list.read(pb, slice), { list = list, book_names = names })
  parts[#parts + 1] = entry_list.pager(link_of_page, page, pages)
  parts[#parts + 1] = '<p>' .. html.link("index.lua", "Back to the books") .. '</p>\n'
  cgi.send(200, html.page("Search", table.concat(parts), { skip = { "#entries", "Skip to the list" } }))
end)
