-- The book list: every book with its entry count and the time of its last
-- change in the server's local time, the selected one marked, forms to
-- select, rename, delete and create books, and the search of every book.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local search = require "pbweb.search"
local shown = require "pbweb.shown"
local views = require "pbcore.views"
local h = html.escape

local NOTES = {
  selected = "Book “%s” is selected.",
  created = "Book “%s” was created.",
  renamed = "The book is now called “%s”.",
  deleted = "The book was deleted.",
  deleted_selected = "The book was deleted. It was the selected book, so book “%s” is selected now.",
}

local function note(request, books)
  return app.note(request, NOTES, app.book_name(books, tonumber(cgi.first(request.query, "book") or "")) or "?")
end

-- The server's offset from UTC, as "UTC+01:00".
local function zone_text(time)
  local offset = os.date("%z", time)
  local sign, hours, minutes = offset:match("^([+-])(%d%d)(%d%d)$")
  if not sign then return "local time" end
  return "UTC" .. sign .. hours .. ":" .. minutes
end

local function time_cell(time)
  return '<td class="time"><time datetime="' .. h(os.date("!%Y-%m-%dT%H:%M:%SZ", time)) .. '">' ..
         h(os.date("%Y-%m-%d %H:%M", time)) .. '</time></td>'
end

local function count_text(count)
  return count == 1 and "1 entry" or (count .. " entries")
end

local function book_row(pb, book, selected)
  local id = book.id
  local name = app.book_name({ book }, id)
  local is_selected = id == selected
  local which = html.hidden_text(" book “" .. name .. "”")
  local cells = {
    '<tr', is_selected and ' class="selected"' or '', ' data-book="', h(id), '">',
    '<td class="id">', h(id), '</td>',
    '<td class="name">', html.link(cgi.link("book.lua", { { "book", id } }), name),
    is_selected and ' <strong class="tag">selected</strong>' or '', '</td>',
    '<td class="count">', h(count_text(views.count(pb, id))), '</td>', time_cell(book.modified), '<td class="forms">',
  }
  if not is_selected then
    cells[#cells + 1] = html.form_open("select.lua", "select-book", shown.book_hidden(id, book), 'class="inline"') ..
                        '<button type="submit">Select' .. which .. '</button></form>'
  end
  cells[#cells + 1] = html.form_open("book-rename.lua", "rename-book", shown.book_hidden(id, book), 'class="inline"') ..
                      '<input name="name" value="' .. h(book.name) .. '" aria-label="New name of book ' .. h(id) ..
                      '" size="16" required> <button type="submit">Rename' .. which .. '</button></form>'
  if id ~= 0 then
    cells[#cells + 1] = html.form_open("book-delete.lua", "delete-book", shown.book_hidden(id, book), 'class="inline"') ..
                        '<button type="submit">Delete' .. which .. '…</button></form>'
  end
  cells[#cells + 1] = '</td></tr>\n'
  return table.concat(cells)
end

local function search_form()
  return '<form method="get" action="search.lua" class="search" role="search">' ..
         '<label for="q">Search every book</label> <input type="search" name="q" id="q" maxlength="' ..
         search.MAX_LENGTH .. '" placeholder="name or number"> <button type="submit">Search</button></form>\n'
end

app.run(function(request, pb)
  local books = pb.get_book_list()
  local selected = pb.get_book_id()
  local parts = { note(request, books) }
  if selected ~= app.INTERNAL_BOOK and not app.find_book(books, selected) then
    parts[#parts + 1] = html.message("info", "The selected book (" .. selected .. ") does not exist any more.",
                                     "Select one of the books below.")
  end
  parts[#parts + 1] = search_form()
  parts[#parts + 1] = '<table class="books" id="books"><thead><tr><th>Id</th><th>Book</th><th>Entries</th>' ..
                      '<th>Modified (' .. h(zone_text(os.time())) .. ')</th><th>Actions</th></tr></thead><tbody>\n'
  for _, book in ipairs(books) do parts[#parts + 1] = book_row(pb, book, selected) end
  parts[#parts + 1] = '</tbody></table>\n<p>' ..
                      html.link(cgi.link("book.lua", { { "book", app.INTERNAL_BOOK } }), "Internal numbers") ..
                      ' (book ' .. app.INTERNAL_BOOK .. ', ' .. count_text(views.count(pb, app.INTERNAL_BOOK)) .. ')</p>\n'
  parts[#parts + 1] = '<h2>New book</h2>\n' .. html.form_open("book-create.lua", "create-book", nil, 'class="create"') ..
                      '<p><label for="new-name">Name</label> <input name="name" id="new-name" size="24" required> ' ..
                      '<label for="copy">Copy the entries of</label> ' ..
                      html.book_select("copy", books, nil, { -1, "no book (empty)" }) ..
                      ' <button type="submit">Create</button></p></form>\n'
  cgi.send(200, html.page("Phonebooks", table.concat(parts), { skip = { "#books", "Skip to the list" } }))
end)
