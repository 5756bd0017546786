-- Moves, copies or deletes the entries ticked on a book page (POST), all
-- in one module call, then shows the same view of the book again.  A
-- delete first shows a page that names the entries and asks to confirm.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local results = require "pbweb.results"
local rows = require "pbweb.rows"
local shown = require "pbweb.shown"
local validate = require "pbweb.validate"
local h = html.escape

local NOTES = { move = "moved", copy = "copied", delete = "removed" }

-- The unique ids the form names: the ticked ones, and every entry shown
-- on the page when "all" was ticked; each once, in the order sent.
local function ticked_uids(form)
  local uids, seen = {}, {}
  local lists = { cgi.all(form, "uid") }
  if cgi.first(form, "all") == "1" then lists[2] = cgi.all(form, "shown") end
  for _, list in ipairs(lists) do
    for _, text in ipairs(list) do
      local uid, message = validate.uid(text)
      if not uid then return nil, message end
      if not seen[uid] then
        seen[uid] = true
        uids[#uids + 1] = uid
      end
    end
  end
  return uids
end

local function entry_item(entry)
  local numbers = {}
  for _, n in ipairs(entry.numbers or {}) do numbers[#numbers + 1] = '<span class="number">' .. h(n.number) .. '</span>' end
  return '<li>' .. h(entry.name or "(no name)") ..
         (#numbers > 0 and (' <small>' .. table.concat(numbers, ", ") .. '</small>') or '') .. '</li>'
end

-- The page that names what a delete would remove.  Entries that are gone
-- already are counted apart and left out of the form.
local function confirmation(pb, book, book_name, uids, view, back_link, state)
  local items, kept, gone = {}, {}, 0
  for _, uid in ipairs(uids) do
    local entry = pb.read_entry_by_uid(uid, book)
    if next(entry) ~= nil then
      items[#items + 1] = entry_item(entry)
      kept[#kept + 1] = uid
    else
      gone = gone + 1
    end
  end
  if #kept == 0 then
    return app.fail(404, "Nothing deleted", "The ticked entries do not exist any more.",
                    "They may have been deleted from another page: reload the book.", back_link)
  end
  local what = #kept == 1 and "this entry" or ("these " .. #kept .. " entries")
  local hidden = shown.with(rows.view_pairs(book, view), state)
  hidden[#hidden + 1] = { "action", "delete" }
  hidden[#hidden + 1] = { "confirm", "1" }
  -- The ids go as the tick boxes of the book page do, beside the fields
  -- that the form's token covers (one value each).
  local ids = {}
  for _, uid in ipairs(kept) do ids[#ids + 1] = '<input type="hidden" name="uid" value="' .. h(uid) .. '">' end
  local body = html.message("info", string.format("Delete %s from “%s”?", what, book_name), "This cannot be undone.") ..
               '<ul class="doomed">' .. table.concat(items) .. '</ul>\n' ..
               (gone > 0 and html.message("info", gone .. " of the ticked entries do not exist any more.") or "") ..
               html.form_open("entries.lua", "entries", hidden) .. table.concat(ids) ..
               '<p><button type="submit" class="danger">Delete ' .. (#kept == 1 and "1 entry" or (#kept .. " entries")) ..
               '</button> ' .. html.link(back_link[1], "Cancel") .. '</p></form>\n'
  cgi.send(200, html.page("Delete entries", body))
end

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
  local uids
  uids, message = ticked_uids(form)
  if not uids then return app.fail(400, "Nothing changed", message, "Tick the entries on the book page.", back) end
  if #uids == 0 then
    return app.fail(400, "Nothing changed", "No entry was ticked.", "Tick the entries first, then press the button.", back)
  end
  local books = pb.get_book_list()
  local book_name = app.book_name(books, book)
  if not book_name then return app.fail_no_book("Nothing changed", book, back) end
  if book ~= app.INTERNAL_BOOK then
    local change = shown.book_change(form, cgi.first, app.find_book(books, book))
    if change then return app.fail_changed("Nothing changed", change, { back[1], "Reload the book" }) end
  end
  local rc, to
  if action == "delete" then
    if cgi.first(form, "confirm") ~= "1" then return confirmation(pb, book, book_name, uids, view, back, shown.pairs_from(form, cgi.first)) end
    rc = pb.delete_entries_by_uid(uids, book)
  else
    local target = cgi.first(form, "target")
    if target == nil or target == "" then
      return app.fail(400, "Nothing changed", "No book was chosen to " .. action .. " the entries to.",
                      "Choose the book in the list beside the " .. (action == "move" and "Move" or "Copy") ..
                      " button, then press it again.", back)
    end
    to, message = validate.book(target)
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
