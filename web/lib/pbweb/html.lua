-- HTML for the pages: escaping of every value that comes from the store or
-- the request, the page frame and a few form parts.
local core_text = require "pbcore.text"
local current = require "pbweb.current"
local token = require "pbweb.token"

local M = {}

local ENTITIES = { ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&#39;" }

-- Text made safe inside elements and quoted attribute values; a number
-- with all its digits (pbcore.text.number).
function M.escape(value)
  if value == nil then return "" end
  if type(value) == "number" then value = core_text.number(value) end
  return (tostring(value):gsub("[&<>\"']", ENTITIES))
end
local h = M.escape

-- The account of the session and its logout button, in the page header.
local function account_bar()
  local session = current.session
  if not session then return '' end
  return '<form method="post" action="logout.lua" class="account"><span>' .. h(session.user) ..
         (session.read_only and ' (read-only)' or '') .. '</span> ' ..
         '<input type="hidden" name="token" value="' .. h(token.for_form("logout")) .. '">' ..
         '<button type="submit">Log out</button></form>'
end

-- A whole page: a skip link, the title, the navigation and the body
-- parts.  The skip link leads past the header to the page's content, or
-- to the list that opts.skip names as {"#id", "link text"}.
function M.page(title, body, opts)
  local skip = opts and opts.skip or { "#content", "Skip to the content" }
  return table.concat({
    '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n',
    '<meta name="viewport" content="width=device-width, initial-scale=1">\n',
    '<title>', h(title), ' – Phonebook</title>\n',
    '<link rel="stylesheet" href="style.css">\n</head>\n<body>\n',
    '<a class="skip" href="', h(skip[1]), '">', h(skip[2]), '</a>\n',
    '<header><a class="home" href="index.lua">Phonebooks</a>', account_bar(), '</header>\n',
    '<main id="content" tabindex="-1">\n',
    '<h1>', h(title), '</h1>\n', body, '\n</main>\n</body>\n</html>\n',
  })
end

-- A message box; kind is "ok", "error" or "info".
function M.message(kind, text, hint)
  local parts = { '<div class="msg ', kind, '" role="', kind == "error" and "alert" or "status", '">',
                  '<p>', h(text), '</p>' }
  if hint then parts[#parts + 1] = '<p class="hint">' .. h(hint) .. '</p>' end
  parts[#parts + 1] = '</div>\n'
  return table.concat(parts)
end

-- The opening tag of a POST form with its token and hidden fields, given
-- as a list of {name, value} pairs; the token binds the form's name and
-- every hidden field.
function M.form_open(action, form_name, hidden, attributes)
  local parts = { '<form method="post" accept-charset="utf-8" action="', h(action), '"' }
  if attributes then parts[#parts + 1] = " " .. attributes end
  parts[#parts + 1] = '>\n<input type="hidden" name="token" value="' .. h(token.for_form(form_name, hidden)) .. '">\n'
  for _, pair in ipairs(hidden or {}) do
    parts[#parts + 1] = '<input type="hidden" name="' .. h(pair[1]) .. '" value="' .. h(pair[2]) .. '">\n'
  end
  return table.concat(parts)
end

-- Text that only screen readers and other assistive technology read.
function M.hidden_text(text)
  return '<span class="vh">' .. h(text) .. '</span>'
end

-- A phone number as a tel: link that keeps the number in one piece.  The
-- link drops the separators people type, and the "(0)" of a number in
-- international form ("+49 (0)30 ..."), which is not dialled; a number
-- with anything but digits, "+", "*" and "#" (a SIP address, say) is
-- shown without a link.
function M.phone_number(number)
  local dialled = tostring(number)
  if dialled:find("^%s*%+") then dialled = dialled:gsub("%(%s*0%s*%)", "") end
  dialled = dialled:gsub("[%s%-%./()]", "")
  if not dialled:find("^%+?[%d*#]+$") then return '<span class="number">' .. h(number) .. '</span>' end
  return '<a class="number" href="tel:' .. dialled:gsub("#", "%%23") .. '">' .. h(number) .. '</a>'
end

function M.link(href, text, attributes)
  return '<a href="' .. h(href) .. '"' .. (attributes and (" " .. attributes) or "") .. '>' .. h(text) .. '</a>'
end

-- A <select> of books: a list of {id, name}; selected names the chosen
-- id; first_option ({value, text}) comes before the books.
function M.book_select(name, books, selected, first_option)
  local parts = { '<select name="', h(name), '" id="', h(name), '">' }
  if first_option then
    parts[#parts + 1] = '<option value="' .. h(first_option[1]) .. '">' .. h(first_option[2]) .. '</option>'
  end
  for _, book in ipairs(books) do
    parts[#parts + 1] = '<option value="' .. h(book.id) .. '"' .. (book.id == selected and " selected" or "") ..
                        '>' .. h(book.name ~= "" and book.name or ("Book " .. book.id)) .. ' (' .. h(book.id) .. ')</option>'
  end
  parts[#parts + 1] = '</select>'
  return table.concat(parts)
end

return M
