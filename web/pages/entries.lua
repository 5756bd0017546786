-- Moves, copies or deletes the entries ticked on a book page (POST), all
-- in one module call, then shows the same view of the book again.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local results = require "pbweb.results"
local rows = require "pbweb.rows"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"

local NOTES = { move = "moved", copy = "copied", delete = "removed" }

app.run(function(request, pb)
  if not app.accept_post(request, "entries") then return end
  local form = request.form
  local book, message = validate.book(cgi.first(form, "book"))
  local back = app.TO_BOOKS
  if not book then return app.fail(400, "Nothing changed", message, nil, back) end
  local view = rows.view(form, cgi.first)
  back = { cgi.link("book.lua", rows.view_pairs(book, view)), "Back to the book" }
  local action = cgi.first(form, "action")
  if not NOTES[action] then
    return app.fail(400, "Nothing changed", "Choose Move, Copy or Delete.", nil, back)
  end
  local uids = {}
  for _, text in ipairs(cgi.all(form, "uid")) do
    local uid
    uid, message = validate.uid(text)
    if not uid then return app.fail(400, "Nothing changed", message, "Tick the entries on the book page.", back) end
    uids[#uids + 1] = uid
  end
  if #uids == 0 then
    return app.fail(400, "Nothing changed", "No entry was ticked.", "Tick the entries first, then press the button.", back)
  end
  local books = pb.get_book_list()
  if book ~= app.INTERNAL_BOOK then
    local change = shown.book_change(form, cgi.first, app.find_book(books, book))
    if change then return app.fail_changed("Nothing changed", change, { back[1], "Reload the book" }) end
  end
  local rc, to
  if action == "delete" then
    rc = pb.delete_entries_by_uid(uids, book)
  else
    to, message = validate.book(cgi.first(form, "target"))
    if not to then return app.fail(400, "Nothing changed", message, "Choose the book to " .. action .. " to.", back) end
    if to == book then
      return app.fail(400, "Nothing changed", "The entries are in that book already.", "Choose another book.", back)
    end
    if not app.find_book(books, to) then
      return app.fail_no_book("Nothing changed", to, back)
    end
    if action == "move" then rc = pb.move_entries_by_uid(uids, to, book)
    else rc = pb.copy_entries_by_uid(uids, to, book) end
  end
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return app.fail(status, "Not all entries were changed",
                    text .. " The entries before the one that failed were changed; the others were not.", hint, back)
  end
  local pairs_list = rows.view_pairs(book, view)
  pairs_list[#pairs_list + 1] = { "note", NOTES[action] }
  pairs_list[#pairs_list + 1] = { "count", #uids }
  pairs_list[#pairs_list + 1] = { "to", to }
  cgi.redirect(cgi.link("book.lua", pairs_list))
end)
