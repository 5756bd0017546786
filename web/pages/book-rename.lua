-- Renames a book (POST).
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local results = require "pbweb.results"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"

app.run(function(request, pb)
  if not app.accept_post(request, "rename-book") then return end
  local back = app.TO_BOOKS
  local id, message = validate.integer(cgi.first(request.form, "book"), "The book id", "ordinary_book")
  if not id then return app.fail(400, "Book not renamed", message, nil, back) end
  local name
  name, message = validate.text(cgi.first(request.form, "name"), "The book name", "book_name", true)
  if not name then return app.fail(400, "Book not renamed", message, nil, back) end
  local book = app.find_book(pb.get_book_list(), id)
  if not book then
    return app.fail_no_book("Book not renamed", id)
  end
  local change = shown.book_change(request.form, cgi.first, book)
  if change then return app.fail_changed("Book not renamed", change, { "index.lua", "Reload the book list" }) end
  local rc = pb.set_book_name(id, name)
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return app.fail(status, "Book not renamed", text, hint, back)
  end
  cgi.redirect(cgi.link("index.lua", { { "note", "renamed" }, { "book", id } }))
end)
