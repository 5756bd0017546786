-- Importing contacts into a book: GET shows the upload form; the upload
-- (vCard 2.1, 3.0 or 4.0, Google or Outlook CSV, at most MAX_UPLOAD bytes)
-- shows what would be added, what is refused and why, and what the file
-- holds that is left out, and writes nothing; only the confirmation writes
-- the entries that passed the checks every write obeys (pbcore.imports).
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local csv = require "pbcore.csv"
local entry_list = require "pbweb.entry_list"
local html = require "pbweb.html"
local imports = require "pbcore.imports"
local pending = require "pbweb.pending_import"
local results = require "pbweb.results"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"
local vcard = require "pbcore.vcard"
local h = html.escape

local MAX_UPLOAD = 1024 * 1024
cgi.max_upload = MAX_UPLOAD + 8192

local FORMATS = {
  vcard = { parse = vcard.parse, item = "card", text = "vCard" },
  csv = { parse = csv.parse, item = "row", text = "CSV" },
}

-- The format the form names, or the one the text looks like.
local function format_of(choice, data)
  if FORMATS[choice] then return choice end
  if data:sub(1, 4096):upper():find("BEGIN:VCARD", 1, true) then return "vcard" end
  return "csv"
end

local function upload_form(book, name, problem)
  local body = table.concat({
    problem and html.message("error", problem, "Choose the file again.") or '',
    '<p>Add the contacts of a file to the book “', h(name), '”: vCard (2.1, 3.0 or 4.0, as phones and ',
    'address books export them) or CSV (as Google Contacts and Outlook export them), at most ',
    math.floor(MAX_UPLOAD / 1024), ' KiB.  You see what would be added before anything is written.</p>\n',
    -- The book is in the address too: a file too large is refused unread.
    html.form_open(cgi.link("import.lua", { { "book", book } }), "import",
                   shown.with({ { "book", book }, { "step", "upload" } }, shown.new_entry_pairs(name)),
                   'enctype="multipart/form-data" class="upload"'),
    '<p><label for="file">File</label> <input type="file" name="file" id="file" ',
    'accept=".vcf,.vcard,.csv,text/vcard,text/csv" required></p>\n',
    '<p><label for="format">Format</label> <select name="format" id="format">',
    '<option value="auto">found from the file</option><option value="vcard">vCard</option>',
    '<option value="csv">CSV</option></select></p>\n',
    '<p><button type="submit">Show what would be added</button> ',
    html.link(cgi.link("book.lua", { { "book", book } }), "Cancel"), '</p></form>\n' })
  return body
end

local function added_table(accepted)
  local rows = {}
  for _, entry in ipairs(accepted) do
    rows[#rows + 1] = '<tr><td class="name">' .. h(entry.name or "(no name)") .. '</td><td class="numbers">' ..
                      entry_list.numbers_cell(entry, true) .. '</td><td class="emails">' .. entry_list.emails_cell(entry) .. '</td></tr>\n'
  end
  return '<table class="entries untickable" id="entries"><thead><tr><th>Name</th><th>Numbers</th><th>E-mail</th></tr></thead>' ..
         '<tbody>\n' .. table.concat(rows) .. '</tbody></table>\n'
end

local function item_list(title, list, format, text_of)
  if #list == 0 then return "" end
  local items = {}
  for _, item in ipairs(list) do
    local where = item.item and item.item > 0 and (format.item .. " " .. item.item) or "the file"
    items[#items + 1] = '<li>' .. h(where) .. (item.name and (' (' .. h(item.name) .. ')') or '') .. ': ' ..
                        h(text_of(item)) .. '</li>'
  end
  return '<h2>' .. h(title) .. '</h2>\n<ul class="report">' .. table.concat(items) .. '</ul>\n'
end

-- The file read and checked: the entries that may be written, those
-- refused, what the parser left out and its notes; or nil and a message.
local function sort_out(upload)
  local format = FORMATS[upload.format]
  local parsed, left_out, notes, items = format.parse(upload.data)
  if not parsed then return nil, left_out end
  local accepted, refused = imports.check(parsed, items)
  return { format = format, accepted = accepted, refused = refused, left_out = left_out, notes = notes }
end

local function preview(book, name, upload, id, report)
  local format = report.format
  local count = #report.accepted
  local parts = {
    '<p>“', h(upload.filename), '”, read as ', format.text, '. Nothing has been written yet.</p>\n',
  }
  if count > 0 then
    parts[#parts + 1] = '<h2>' .. (count == 1 and "1 entry" or (count .. " entries")) .. ' will be added to “' ..
                        h(name) .. '”</h2>\n' .. added_table(report.accepted)
  else
    parts[#parts + 1] = html.message("info", "Nothing in the file can be added.",
                                     "See the reasons below, correct the file and upload it again.")
  end
  parts[#parts + 1] = item_list("Refused, and not added", report.refused, format, function(r) return r.reason end)
  parts[#parts + 1] = item_list("Left out of the file", report.left_out, format, function(r) return r.reason end)
  parts[#parts + 1] = item_list("Notes", report.notes, format, function(n) return n.text end)
  parts[#parts + 1] = html.form_open(cgi.link("import.lua", { { "book", book } }), "import",
                                     shown.with({ { "book", book }, { "step", "confirm" }, { "id", id } },
                                                shown.new_entry_pairs(name))) ..
    '<p>' .. (count > 0 and ('<button type="submit">Add ' .. (count == 1 and "1 entry" or (count .. " entries")) ..
    ' to “' .. h(name) .. '”</button> ') or '') ..
    html.link(cgi.link("import.lua", { { "book", book } }), "Choose another file") .. ' ' ..
    html.link(cgi.link("book.lua", { { "book", book } }), "Cancel") .. '</p></form>\n'
  cgi.send(200, html.page("Import contacts: preview", table.concat(parts)))
end

local function too_large(book, name)
  cgi.send(413, html.page("Import contacts", upload_form(book, name,
    string.format("The file is too large: at most %d KiB can be imported.", math.floor(MAX_UPLOAD / 1024)))))
end

local function upload(request, book, name)
  local file = request.files.file
  if not file or file.data == "" then
    return cgi.send(400, html.page("Import contacts", upload_form(book, name, "No file was sent, or it is empty.")))
  end
  if #file.data > MAX_UPLOAD then return too_large(book, name) end
  local kept = { book = book, format = format_of(cgi.first(request.form, "format"), file.data),
                 filename = file.filename ~= "" and file.filename or "the file", data = file.data }
  local report, problem = sort_out(kept)
  if not report then
    return cgi.send(400, html.page("Import contacts", upload_form(book, name,
      string.format("“%s” is no %s file: %s.", kept.filename, FORMATS[kept.format].text, problem))))
  end
  local id
  id, problem = pending.keep(kept)
  if not id then
    return app.fail(503, "Import not possible", "The upload could not be kept for its confirmation: " .. problem .. ".",
                    "Start the server with scripts/serve.sh, which makes the folder.", app.to_book(book))
  end
  preview(book, name, kept, id, report)
end

-- Writes the entries one by one, as the command-line import does: the
-- first failure stops it, and the page says how many were written.
local function confirm(request, pb, book)
  local kept = pending.take(cgi.first(request.form, "id"))
  if not kept or kept.book ~= book then
    return app.fail(409, "Nothing imported", "This preview is no longer the upload waiting for its confirmation.",
                    "Upload the file again.", { cgi.link("import.lua", { { "book", book } }), "Import a file" })
  end
  local report = sort_out(kept)
  pending.drop()
  for i, entry in ipairs(report and report.accepted or {}) do
    local rc = pb.write_entry(entry, book)
    if rc ~= 0 then
      local status, text, hint = results.describe(rc)
      return app.fail(status, "Import stopped", string.format("Entry %d of %d could not be written; the %d before it were. %s",
                      i, #report.accepted, i - 1, text), hint, app.to_book(book))
    end
  end
  cgi.redirect(cgi.link("book.lua", { { "book", book }, { "note", "imported" },
                                      { "count", report and #report.accepted or 0 } }))
end

app.run(function(request, pb)
  -- The book is in the address of every step; a file too large to be read
  -- leaves no form fields to take it from.
  local book, message = validate.book(cgi.first(request.query, "book") or cgi.first(request.form, "book"))
  if not book then return app.fail(400, "Nothing imported", message, "Open the import from a book page.", app.TO_BOOKS) end
  local name = app.book_name(pb.get_book_list(), book)
  if not name then return app.fail_no_book("Nothing imported", book) end
  if request.method == "POST" and request.too_large then return too_large(book, name) end
  if request.method == "POST" and not app.accept_post(request, "import") then return end
  if request.method ~= "POST" then
    return cgi.send(200, html.page("Import contacts", upload_form(book, name)))
  end
  if cgi.first(request.form, "book") ~= tostring(book) then
    return app.fail(400, "Nothing imported", "The form names another book than its address.",
                    "Open the import from a book page.", app.to_book(book))
  end
  -- A book deleted meanwhile may have left its id to another one.
  local change = shown.book_name_change(request.form, cgi.first, name)
  if change then
    return app.fail_changed("Nothing imported", change, { cgi.link("import.lua", { { "book", book } }), "Start again" })
  end
  local step = cgi.first(request.form, "step")
  if step == "upload" then return upload(request, book, name) end
  if step == "confirm" then return confirm(request, pb, book) end
  app.fail(400, "Nothing imported", "The form names no step of the import.", "Open the import from a book page.",
           app.to_book(book))
end)
