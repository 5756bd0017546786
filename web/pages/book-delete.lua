-- Deletes a book with its entries (POST), after a confirmation page.
-- delete_book reports nothing, so the book list afterwards tells whether
-- the book is gone.  Deleting the selected book selects book 0.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"
local h = html.escape

local function confirmation(pb, id, name, book)
  local count = #pb.read_book(0, 0, pb.sort_by_name, id)
  local body = html.message("info", string.format("Delete book “%s” (%d) with its %d entries?", name, id, count),
                            "This cannot be undone.") ..
               html.form_open("book-delete.lua", "delete-book", shown.book_hidden(id, book, { { "confirm", "1" } })) ..
               '<p><button type="submit" class="danger">Delete book ' .. h(name) .. '</button> ' ..
               html.link("index.lua", "Cancel") .. '</p></form>\n'
  cgi.send(200, html.page("Delete a book", body))
end

app.run(function(request, pb)
  if not app.accept_post(request, "delete-book") then return end
  local back = app.TO_BOOKS
  local id, message = validate.integer(cgi.first(request.form, "book"), "The book id", "ordinary_book")
  if not id then return app.fail(400, "Book not deleted", message, nil, back) end
  if id == 0 then
    return app.fail(409, "Book not deleted", "Book 0 cannot be deleted.", "Delete its entries instead, or rename it.", back)
  end
  local books = pb.get_book_list()
  local name = app.book_name(books, id)
  if not name then return app.fail_no_book("Book not deleted", id) end
  local book = app.find_book(books, id)
  local change = shown.book_change(request.form, cgi.first, book)
  if change then return app.fail_changed("Book not deleted", change, { "index.lua", "Reload the book list" }) end
  if cgi.first(request.form, "confirm") ~= "1" then return confirmation(pb, id, name, book) end
  local was_selected = pb.get_book_id() == id
  pb.delete_book(id)
  if app.find_book(pb.get_book_list(), id) then
    return app.fail(503, "Book not deleted", "The book is still there: the store did not delete it.",
                    "The phonebook may be busy: wait a moment and try again.", back)
  end
  if was_selected then
    pb.select_book(0)
    return cgi.redirect(cgi.link("index.lua", { { "note", "deleted_selected" }, { "book", 0 } }))
  end
  cgi.redirect(cgi.link("index.lua", { { "note", "deleted" } }))
end)
