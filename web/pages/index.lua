-- The book list: every book with its time, the selected one marked, and
-- forms to select, rename, delete and create books.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local shown = require "pbweb.shown"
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

local function book_row(book, selected)
  local id = book.id
  local name = app.book_name({ book }, id)
  local is_selected = id == selected
  local cells = {
    '<tr', is_selected and ' class="selected"' or '', ' data-book="', h(id), '">',
    '<td>', h(id), '</td>',
    '<td>', html.link(cgi.link("book.lua", { { "book", id } }), name),
    is_selected and ' <strong class="tag">selected</strong>' or '', '</td>',
    '<td>', h(os.date("!%Y-%m-%d %H:%M", book.modified)), '</td><td class="forms">',
  }
  if not is_selected then
    cells[#cells + 1] = html.form_open("select.lua", "select-book", shown.book_hidden(id, book), 'class="inline"') ..
                        '<button type="submit">Select</button></form>'
  end
  cells[#cells + 1] = html.form_open("book-rename.lua", "rename-book", shown.book_hidden(id, book), 'class="inline"') ..
                      '<input name="name" value="' .. h(book.name) .. '" aria-label="New name of book ' .. h(id) ..
                      '" size="16" required> <button type="submit">Rename</button></form>'
  if id ~= 0 then
    cells[#cells + 1] = html.form_open("book-delete.lua", "delete-book", shown.book_hidden(id, book), 'class="inline"') ..
                        '<button type="submit">Delete…</button></form>'
  end
  cells[#cells + 1] = '</td></tr>\n'
  return table.concat(cells)
end

app.run(function(request, pb)
  local books = pb.get_book_list()
  local selected = pb.get_book_id()
  local parts = { note(request, books) }
  if selected ~= app.INTERNAL_BOOK and not app.find_book(books, selected) then
    parts[#parts + 1] = html.message("info", "The selected book (" .. selected .. ") does not exist any more.",
                                     "Select one of the books below.")
  end
  parts[#parts + 1] = '<table class="books"><thead><tr><th>Id</th><th>Book</th><th>Modified (UTC)</th>' ..
                      '<th>Actions</th></tr></thead><tbody>\n'
  for _, book in ipairs(books) do parts[#parts + 1] = book_row(book, selected) end
  parts[#parts + 1] = '</tbody></table>\n<p>' ..
                      html.link(cgi.link("book.lua", { { "book", app.INTERNAL_BOOK } }), "Internal numbers") ..
                      ' (book ' .. app.INTERNAL_BOOK .. ')</p>\n'
  parts[#parts + 1] = '<h2>New book</h2>\n' .. html.form_open("book-create.lua", "create-book", nil, 'class="create"') ..
                      '<p><label for="new-name">Name</label> <input name="name" id="new-name" size="24" required> ' ..
                      '<label for="copy">Copy the entries of</label> ' ..
                      html.book_select("copy", books, nil, { -1, "no book (empty)" }) ..
                      ' <button type="submit">Create</button></p></form>\n'
  cgi.send(200, html.page("Phonebooks", table.concat(parts)))
end)
