-- A book page: the entries sorted by name or by modification time, a page
-- at a time, optionally with the internal numbers merged in, or the
-- entries of the book that a search text matches; entries can be ticked
-- (one by one or all on the page) and moved, copied or deleted together.
local app = require "pbweb.app"
local back = require "pbweb.back"
local cgi = require "pbweb.cgi"
local entry_list = require "pbweb.entry_list"
local html = require "pbweb.html"
local rows = require "pbweb.rows"
local search = require "pbweb.search"
local search_list = require "pbweb.search_list"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"
local h = html.escape

local NOTES = {
  selected = "This book is selected now.",
  added = "The new entry was saved.",
  deleted = "The entry was deleted.",
  moved = "Moved %s to “%s”.",
  copied = "Copied %s to “%s”.",
  removed = "Deleted %s.",
  imported = "Imported %s.",
}

local function note(request, books)
  local count = tonumber(cgi.first(request.query, "count") or "") or 0
  local target = app.book_name(books, tonumber(cgi.first(request.query, "to") or "")) or "?"
  return app.note(request, NOTES, count == 1 and "1 entry" or (count .. " entries"), target)
end

local function search_form(book, view)
  return table.concat({
    '<form method="get" action="book.lua" class="search" role="search">',
    '<input type="hidden" name="book" value="', h(book), '">',
    '<input type="hidden" name="sort" value="', h(view.sort), '">',
    '<input type="hidden" name="size" value="', h(view.size), '">',
    '<label for="q">Search this book</label> ',
    '<input type="search" name="q" id="q" value="', h(view.q), '" maxlength="', search.MAX_LENGTH, '" ',
    'placeholder="name or number"> <button type="submit">Search</button>',
    view.q ~= "" and (' ' .. html.link(cgi.link("book.lua", { { "book", book }, { "sort", view.sort },
                                                             { "size", view.size } }), "Show the whole book")) or '',
    '</form>\n' })
end

local function view_controls(book, view)
  local sort_link = function(sort)
    return cgi.link("book.lua", rows.view_pairs(book, view, { sort = sort, page = 1 }))
  end
  local mergeable = book ~= app.INTERNAL_BOOK and view.q == ""
  return table.concat({
    entry_list.sort_links(sort_link, view.sort, { { "name", "by name" }, { "modified", "by modification time" } }),
    '<form method="get" action="book.lua" class="view"><input type="hidden" name="book" value="', h(book), '">',
    '<input type="hidden" name="sort" value="', h(view.sort), '">',
    view.q ~= "" and ('<input type="hidden" name="q" value="' .. h(view.q) .. '">') or '',
    '<label for="size">Entries per page</label> <select name="size" id="size">',
    entry_list.size_options(rows.PAGE_SIZES, view.size), '</select> ',
    mergeable and ('<label><input type="checkbox" name="internal" value="1"' ..
      (view.internal and ' checked' or '') .. '> with the internal numbers</label> ') or '',
    '<button type="submit">Show</button></form>\n' })
end

-- The box that ticks every entry of the page, and the list of those
-- entries that the form sends with it: the page works without scripts.
local function tick_all(slice, book)
  local parts = {}
  for _, row in ipairs(slice) do
    if row.book == book and row.entry.uid ~= 0 then
      parts[#parts + 1] = '<input type="hidden" name="shown" value="' .. h(row.entry.uid) .. '">'
    end
  end
  if #parts == 0 then return "" end
  return '<p class="tick-all">' .. table.concat(parts) ..
         '<input type="checkbox" name="all" value="1" id="tick-all"> ' ..
         '<label for="tick-all">Tick all entries on this page</label></p>\n'
end

local function transfer_controls(books, book)
  local targets = {}
  for _, other in ipairs(books) do
    if other.id ~= book then targets[#targets + 1] = other end
  end
  local parts = { '<p class="transfer">Ticked entries: ' }
  if #targets > 0 then
    parts[#parts + 1] = '<label for="target">to book</label> ' ..
                        html.book_select("target", targets, nil, { "", "choose a book" }) ..
                        ' <button type="submit" name="action" value="move">Move</button>' ..
                        ' <button type="submit" name="action" value="copy">Copy</button> '
  end
  parts[#parts + 1] = '<button type="submit" name="action" value="delete" class="danger">Delete…</button></p>\n'
  return table.concat(parts)
end

-- The rows of the page shown: a page of the book, or of the matches of
-- the search text; that page, the number of pages and the text that
-- counts the entries.
local function read_rows(pb, books, book, view)
  local info = app.find_book(books, book)
  if view.q == "" then
    local slice, page, pages, total = rows.page(pb, book, view, info and info.modified)
    return slice, page, pages, total .. " entries."
  end
  local found = search_list.find(pb, { { id = book, modified = info and info.modified } }, view.q, view.sort)
  local text = (#found == 1 and "1 entry matches" or (#found .. " entries match")) .. " “" .. view.q .. "”."
  local slice, page, pages = rows.slice(found, view.size, view.page)
  return search_list.read(pb, slice), page, pages, text
end

app.run(function(request, pb)
  local books = pb.get_book_list()
  local book_text = cgi.first(request.query, "book")
  local book, message = pb.get_book_id(), nil
  if book_text then book, message = validate.book(book_text) end
  if not book then return app.fail(400, "No such book", message, "Open a book from the book list.", app.TO_BOOKS) end
  local name = app.book_name(books, book)
  if not name then
    return app.fail_no_book("No such book", book)
  end
  local view = rows.view(request.query, cgi.first)
  local problem
  view.q, problem = validate.text(view.q, "The search text", search.MAX_LENGTH)
  if not view.q then view.q = "" end
  if view.q ~= "" then view.internal = false end
  local slice, page, pages, count_text = read_rows(pb, books, book, view)
  view.page = page
  local merged = view.internal and book ~= app.INTERNAL_BOOK
  local selected = pb.get_book_id() == book
  local parts = { note(request, books) }
  if problem then parts[#parts + 1] = html.message("error", problem, "The whole book is shown.") end
  parts[#parts + 1] = search_form(book, view)
  parts[#parts + 1] = '<div class="summary">' .. h(count_text) .. ' ' ..
    (selected and '<strong class="tag">selected</strong> ' or '') ..
    html.link(cgi.link("edit.lua", back.join({ { "book", book } }, back.pairs(back.of_view(book, view)))),
              "New entry", 'class="button"') .. ' '
  if not selected and book ~= app.INTERNAL_BOOK then
    local hidden = shown.book_hidden(book, app.find_book(books, book), { { "back", "book" } })
    parts[#parts + 1] = html.form_open("select.lua", "select-book", hidden, 'class="inline"') ..
                        '<button type="submit">Select this book</button></form>'
  end
  parts[#parts + 1] = '</div>\n<p class="exchange">' ..
    html.link(cgi.link("import.lua", { { "book", book } }), "Import contacts") .. ' · Export: ' ..
    html.link(cgi.link("export.lua", { { "book", book }, { "format", "vcard" } }), "vCard 3.0") .. ', ' ..
    html.link(cgi.link("export.lua", { { "book", book }, { "format", "csv" } }), "CSV") .. '</p>\n'
  parts[#parts + 1] = view_controls(book, view)
  local link_of_page = function(n) return cgi.link("book.lua", rows.view_pairs(book, view, { page = n })) end
  parts[#parts + 1] = entry_list.pager(link_of_page, page, pages)
  local hidden = rows.view_pairs(book, view)
  if book ~= app.INTERNAL_BOOK then hidden = shown.with(hidden, shown.book_pairs(app.find_book(books, book))) end
  parts[#parts + 1] = html.form_open("entries.lua", "entries", hidden, 'class="entries"')
  parts[#parts + 1] = tick_all(slice, book)
  parts[#parts + 1] = entry_list.table(slice, { list = back.of_view(book, view), tick_book = book, merged = merged })
  parts[#parts + 1] = transfer_controls(books, book) .. '</form>\n'
  parts[#parts + 1] = entry_list.pager(link_of_page, page, pages)
  cgi.send(200, html.page(name, table.concat(parts), { skip = { "#entries", "Skip to the list" } }))
end)
