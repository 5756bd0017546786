-- Selects a book (POST): the default book of every page and script.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"

app.run(function(request, pb)
  if not app.accept_post(request, "select-book") then return end
  local back = app.TO_BOOKS
  local id, message = validate.book(cgi.first(request.form, "book"))
  if not id then return app.fail(400, "Book not selected", message, "Choose a book from the list.", back) end
  local book = app.find_book(pb.get_book_list(), id)
  if not book then
    return app.fail_no_book("Book not selected", id)
  end
  local change = shown.book_change(request.form, cgi.first, book)
  if change then return app.fail_changed("Book not selected", change, { "index.lua", "Reload the book list" }) end
  pb.select_book(id)
  if pb.get_book_id() ~= id then
    return app.fail(500, "Book not selected", "The selection did not change.", "Try again.", back)
  end
  if cgi.first(request.form, "back") == "book" then
    return cgi.redirect(cgi.link("book.lua", { { "book", id }, { "note", "selected" } }))
  end
  cgi.redirect(cgi.link("index.lua", { { "note", "selected" }, { "book", id } }))
end)
