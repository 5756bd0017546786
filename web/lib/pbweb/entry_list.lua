-- The HTML of a list of entries, as the book page and the search of every
-- book show it: the table of rows (tick box, name linked to the entry
-- page, numbers as tel: links, e-mail addresses, optionally the book),
-- the page links and the sort links.
local back = require "pbweb.back"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local h = html.escape

local M = {}

-- The numbers of an entry, one a line with their type and quickdial code;
-- as tel: links unless plain (an entry not in a book yet).
function M.numbers_cell(entry, plain)
  local parts = {}
  for _, number in ipairs(entry.numbers or {}) do
    local extra = {}
    if number.type then extra[#extra + 1] = h(number.type) end
    if number.code then extra[#extra + 1] = "quickdial " .. h(number.code) end
    parts[#parts + 1] = (plain and ('<span class="number">' .. h(number.number) .. '</span>')
                               or html.phone_number(number.number)) ..
                        (#extra > 0 and (' <small>(' .. table.concat(extra, ", ") .. ')</small>') or '')
  end
  return table.concat(parts, "<br>")
end
local numbers_cell = M.numbers_cell

function M.emails_cell(entry)
  local parts = {}
  for _, email in ipairs(entry.emails or {}) do parts[#parts + 1] = h(email.email) end
  return table.concat(parts, "<br>")
end
local emails_cell = M.emails_cell

-- The entry page of a row; it leads back to the list the row is shown in.
local function entry_link(row, list)
  local pairs_list = { { "book", row.book } }
  if row.entry.uid ~= 0 then pairs_list[2] = { "uid", row.entry.uid } else pairs_list[2] = { "idx", row.entry.idx } end
  return cgi.link("entry.lua", back.join(pairs_list, back.pairs(list)))
end

local function tick_box(row, book)
  local entry = row.entry
  if book == nil or row.book ~= book or entry.uid == 0 then return "" end
  return '<input type="checkbox" name="uid" value="' .. h(entry.uid) .. '" aria-label="Tick ' ..
         h(entry.name or "the entry without a name") .. '">'
end

local function book_cell(row, opts)
  if opts.book_names then
    local name = opts.book_names[row.book] or ("Book " .. row.book)
    return '<td class="book">' .. html.link(cgi.link("book.lua", { { "book", row.book } }), name) .. '</td>'
  end
  if opts.merged then
    return '<td class="book">' .. (row.book == opts.tick_book and "" or '<span class="tag">internal</span>') .. '</td>'
  end
  return ""
end

-- The table.  opts: list (the view shown, see pbweb.back), tick_book (the
-- book whose entries get a tick box, or nil), merged (a column marks the
-- internal numbers) or book_names (a column names each row's book: id ->
-- name).
function M.table(slice, opts)
  local with_book = opts.merged or opts.book_names
  local ticks = opts.tick_book ~= nil
  local parts = { '<table class="entries', ticks and '' or ' untickable', '" id="entries"><thead><tr>',
                  ticks and '<th><span class="vh">Tick</span></th>' or '',
                  '<th>Name</th><th>Numbers</th><th>E-mail</th>', with_book and '<th>Book</th>' or '',
                  '</tr></thead><tbody>\n' }
  for _, row in ipairs(slice) do
    local entry = row.entry
    parts[#parts + 1] = table.concat({
      '<tr data-uid="', h(entry.uid), '" data-book="', h(row.book), '">',
      ticks and ('<td class="tick">' .. tick_box(row, opts.tick_book) .. '</td>') or '', '<td class="name">', html.link(entry_link(row, opts.list), entry.name or "(no name)"), '</td>',
      '<td class="numbers">', numbers_cell(entry), '</td><td class="emails">', emails_cell(entry), '</td>',
      book_cell(row, opts), '</tr>\n' })
  end
  parts[#parts + 1] = '</tbody></table>\n'
  return table.concat(parts)
end

-- The page links: link_of(n) is the link of page n.
function M.pager(link_of, page, pages)
  if pages <= 1 then return "" end
  local parts = { '<nav class="pager" aria-label="Pages"><span>Page ', page, ' of ', pages, ':</span> ' }
  local function link(n, text, rel)
    if n == page then return '<strong aria-current="page">' .. h(text) .. '</strong>' end
    return html.link(link_of(n), text, rel and ('rel="' .. rel .. '"'))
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

-- The sort links: link_of(sort) is the link of an order; choices is a
-- list of {sort, text}.
function M.sort_links(link_of, current, choices)
  local links = {}
  for _, choice in ipairs(choices) do
    if choice[1] == current then
      links[#links + 1] = '<strong aria-current="true">' .. h(choice[2]) .. '</strong>'
    else
      links[#links + 1] = html.link(link_of(choice[1]), choice[2])
    end
  end
  return '<p class="sorting">Sort: ' .. table.concat(links, " | ") .. '</p>\n'
end

-- The <option>s of the page sizes.
function M.size_options(sizes, current)
  local options = {}
  for _, size in ipairs(sizes) do
    options[#options + 1] = '<option' .. (size == current and ' selected' or '') .. '>' .. size .. '</option>'
  end
  return table.concat(options)
end

return M
