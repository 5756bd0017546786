-- A book page: the entries sorted by name or by modification time, a page
-- at a time, optionally with the internal numbers merged in; entries can
-- be ticked and moved, copied or deleted together.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local rows = require "pbweb.rows"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"
local h = html.escape

local NOTES = {
  selected = "This book is selected now.",
  added = "The new entry was saved; the most recently changed entries come first.",
  deleted = "The entry was deleted.",
  moved = "Moved %s to “%s”.",
  copied = "Copied %s to “%s”.",
  removed = "Deleted %s.",
}

local function note(request, books)
  local count = tonumber(cgi.first(request.query, "count") or "") or 0
  local target = app.book_name(books, tonumber(cgi.first(request.query, "to") or "")) or "?"
  return app.note(request, NOTES, count == 1 and "1 entry" or (count .. " entries"), target)
end

local function numbers_cell(entry)
  local parts = {}
  for _, number in ipairs(entry.numbers or {}) do
    local extra = {}
    if number.type then extra[#extra + 1] = h(number.type) end
    if number.code then extra[#extra + 1] = "quickdial " .. h(number.code) end
    parts[#parts + 1] = '<span class="number">' .. h(number.number) ..
                        (#extra > 0 and (' <small>(' .. table.concat(extra, ", ") .. ')</small>') or '') .. '</span>'
  end
  return table.concat(parts, "<br>")
end

local function emails_cell(entry)
  local parts = {}
  for _, email in ipairs(entry.emails or {}) do parts[#parts + 1] = h(email.email) end
  return table.concat(parts, "<br>")
end

local function entry_link(row)
  local pairs_list = { { "book", row.book } }
  if row.entry.uid ~= 0 then pairs_list[2] = { "uid", row.entry.uid } else pairs_list[2] = { "idx", row.entry.idx } end
  return cgi.link("entry.lua", pairs_list)
end

local function entry_rows(slice, book, merged)
  local parts = {}
  for _, row in ipairs(slice) do
    local entry = row.entry
    local tick = ""
    if row.book == book and entry.uid ~= 0 then
      tick = '<input type="checkbox" name="uid" value="' .. h(entry.uid) .. '" aria-label="Select ' ..
             h(entry.name or "entry") .. '">'
    end
    parts[#parts + 1] = table.concat({
      '<tr data-uid="', h(entry.uid), '" data-book="', h(row.book), '"><td>', tick, '</td>',
      '<td class="name">', html.link(entry_link(row), entry.name or "(no name)"), '</td>',
      '<td>', numbers_cell(entry), '</td><td>', emails_cell(entry), '</td>',
      merged and ('<td>' .. (row.book == book and "" or '<span class="tag">internal</span>') .. '</td>') or '',
      '</tr>\n' })
  end
  return table.concat(parts)
end

local function view_controls(book, view)
  local sizes = {}
  for _, size in ipairs(rows.PAGE_SIZES) do
    sizes[#sizes + 1] = '<option' .. (size == view.size and ' selected' or '') .. '>' .. size .. '</option>'
  end
  local sort_link = function(sort, text)
    if view.sort == sort then return '<strong>' .. h(text) .. '</strong>' end
    return html.link(cgi.link("book.lua", rows.view_pairs(book, view, { sort = sort, page = 1 })), text)
  end
  return table.concat({
    '<p class="sorting">Sort: ', sort_link("name", "by name"), ' | ', sort_link("modified", "by modification time"), '</p>\n',
    '<form method="get" action="book.lua" class="view"><input type="hidden" name="book" value="', h(book), '">',
    '<input type="hidden" name="sort" value="', h(view.sort), '">',
    '<label for="size">Entries per page</label> <select name="size" id="size">', table.concat(sizes), '</select> ',
    book ~= app.INTERNAL_BOOK and ('<label><input type="checkbox" name="internal" value="1"' ..
      (view.internal and ' checked' or '') .. '> with the internal numbers</label> ') or '',
    '<button type="submit">Show</button></form>\n' })
end

local function pager(book, view, page, pages)
  if pages <= 1 then return "" end
  local parts = { '<nav class="pager" aria-label="Pages"><span>Page ', page, ' of ', pages, ':</span> ' }
  local function link(n, text, rel)
    if n == page then return '<strong aria-current="page">' .. h(text) .. '</strong>' end
    return html.link(cgi.link("book.lua", rows.view_pairs(book, view, { page = n })), text, rel and ('rel="' .. rel .. '"'))
  end
  if page > 1 then parts[#parts + 1] = link(page - 1, "« previous", "prev") .. ' ' end
  for n = 1, pages do
    if n == 1 or n == pages or math.abs(n - page) <= 3 then
      parts[#parts + 1] = link(n, tostring(n)) .. ' '
    elseif math.abs(n - page) == 4 then
      parts[#parts + 1] = '… '
    end
  end
  if page < pages then parts[#parts + 1] = link(page + 1, "next »", "next") end
  parts[#parts + 1] = '</nav>\n'
  return table.concat(parts)
end

local function transfer_controls(books, book)
  local targets = {}
  for _, other in ipairs(books) do
    if other.id ~= book then targets[#targets + 1] = other end
  end
  local parts = { '<p class="transfer">Ticked entries: ' }
  if #targets > 0 then
    parts[#parts + 1] = '<label for="target">to book</label> ' .. html.book_select("target", targets) ..
                        ' <button type="submit" name="action" value="move">Move</button>' ..
                        ' <button type="submit" name="action" value="copy">Copy</button> '
  end
  parts[#parts + 1] = '<button type="submit" name="action" value="delete" class="danger">Delete</button></p>\n'
  return table.concat(parts)
end

app.run(function(request, pb)
  local books = pb.get_book_list()
  local back = app.TO_BOOKS
  local book_text = cgi.first(request.query, "book")
  local book, message = pb.get_book_id(), nil
  if book_text then book, message = validate.book(book_text) end
  if not book then return app.fail(400, "No such book", message, "Open a book from the book list.", back) end
  local name = app.book_name(books, book)
  if not name then
    return app.fail_no_book("No such book", book)
  end
  local view = rows.view(request.query, cgi.first)
  local all = rows.read(pb, book, view.sort, view.internal)
  local slice, page, pages = rows.slice(all, view.size, view.page)
  local merged = view.internal and book ~= app.INTERNAL_BOOK
  local selected = pb.get_book_id() == book
  local parts = { note(request, books) }
  parts[#parts + 1] = '<div class="summary">' .. #all .. ' entries. ' ..
    (selected and '<strong class="tag">selected</strong> ' or '') ..
    html.link(cgi.link("edit.lua", { { "book", book } }), "New entry", 'class="button"') .. ' '
  if not selected and book ~= app.INTERNAL_BOOK then
    local hidden = shown.book_hidden(book, app.find_book(books, book), { { "back", "book" } })
    parts[#parts + 1] = html.form_open("select.lua", "select-book", hidden, 'class="inline"') ..
                        '<button type="submit">Select this book</button></form>'
  end
  parts[#parts + 1] = '</div>\n'
  parts[#parts + 1] = view_controls(book, view)
  parts[#parts + 1] = pager(book, view, page, pages)
  local hidden = rows.view_pairs(book, view, { page = page })
  if book ~= app.INTERNAL_BOOK then
    for _, pair in ipairs(shown.book_pairs(app.find_book(books, book))) do hidden[#hidden + 1] = pair end
  end
  parts[#parts + 1] = html.form_open("entries.lua", "entries", hidden, 'class="entries"')
  parts[#parts + 1] = '<table class="entries"><thead><tr><th></th><th>Name</th><th>Numbers</th><th>E-mail</th>' ..
                      (merged and '<th>Book</th>' or '') .. '</tr></thead><tbody>\n' ..
                      entry_rows(slice, book, merged) .. '</tbody></table>\n'
  parts[#parts + 1] = transfer_controls(books, book) .. '</form>\n'
  parts[#parts + 1] = pager(book, view, page, pages)
  cgi.send(200, html.page(name, table.concat(parts)))
end)
