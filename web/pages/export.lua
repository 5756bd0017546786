-- Exporting a book as a file to download: export.lua?book=N&format=vcard
-- gives vCard 3.0, format=csv a Google Contacts CSV file (pbcore.vcard,
-- pbcore.csv), with every entry of the book in name order.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local csv = require "pbcore.csv"
local validate = require "pbweb.validate"
local vcard = require "pbcore.vcard"
local views = require "pbcore.views"

local FORMATS = {
  vcard = { render = vcard.render, type = "text/vcard; charset=utf-8", suffix = "vcf" },
  csv = { render = csv.render, type = "text/csv; charset=utf-8", suffix = "csv" },
}

-- The file name the browser saves it under: the book's name with what a
-- file name should not hold replaced, and its ASCII form for old clients.
local function disposition(name, suffix)
  local safe = name:gsub('[%c/\\:*?"<>|%%]', "_")
  if safe == "" or safe:find("^%.") then safe = "phonebook" .. safe end
  local ascii = safe:gsub("[\128-\255]", "_")
  local encoded = safe:gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", c:byte()) end)
  return string.format("Content-Disposition: attachment; filename=\"%s.%s\"; filename*=UTF-8''%s.%s", ascii, suffix,
                       encoded, suffix)
end

app.run(function(request, pb)
  local book, message = validate.book(cgi.first(request.query, "book"))
  if not book then return app.fail(400, "Nothing exported", message, "Open the export from a book page.", app.TO_BOOKS) end
  local format = FORMATS[cgi.first(request.query, "format") or ""]
  if not format then
    return app.fail(400, "Nothing exported", "Choose vCard or CSV.", "Use the export links of the book page.",
                    app.to_book(book))
  end
  local name = app.book_name(pb.get_book_list(), book)
  if not name then return app.fail_no_book("Nothing exported", book) end
  local entries = {}
  for i, row in ipairs(views.read(pb, { book = book, sort = "name", count = false }).rows) do entries[i] = row.entry end
  cgi.send_as(200, format.type, format.render(entries), { disposition(name, format.suffix) })
end)
