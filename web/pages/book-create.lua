-- Creates a book (POST), empty or with a copy of another book's entries.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local results = require "pbweb.results"
local validate = require "pbweb.validate"

app.run(function(request, pb)
  if not app.accept_post(request, "create-book") then return end
  local back = app.TO_BOOKS
  local name, message = validate.text(cgi.first(request.form, "name"), "The book name", "book_name", true)
  if not name then return app.fail(400, "Book not created", message, nil, back) end
  local copy = -1
  local source = cgi.first(request.form, "copy")
  if source and source ~= "-1" then
    copy, message = validate.book(source)
    if not copy then return app.fail(400, "Book not created", message, "Choose a book to copy, or none.", back) end
  end
  local rc, id = pb.create_book(name, copy)
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return app.fail(status, "Book not created", text, hint, back)
  end
  cgi.redirect(cgi.link("index.lua", { { "note", "created" }, { "book", id } }))
end)
