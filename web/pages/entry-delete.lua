-- Deletes one entry (POST), after a page that names it and asks to
-- confirm; then shows the list the entry was opened from.
local app = require "pbweb.app"
local back = require "pbweb.back"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local results = require "pbweb.results"
local shown = require "pbweb.shown"
local target = require "pbweb.target"
local h = html.escape

local function confirmation(entry, ref, list)
  local name = entry.name or "(no name)"
  local numbers = {}
  for _, n in ipairs(entry.numbers or {}) do numbers[#numbers + 1] = '<span class="number">' .. h(n.number) .. '</span>' end
  -- The entry's state as shown here is checked again before the delete (an
  -- entry named by its index moves when an entry before it is deleted).
  local hidden = shown.with(back.join(target.pairs(ref), back.pairs(list)), shown.entry_pairs(entry))
  hidden[#hidden + 1] = { "confirm", "1" }
  local cancel = cgi.link("entry.lua", back.join(target.pairs(ref), back.pairs(list)))
  local body = html.message("info", string.format("Delete the entry “%s”?", name), "This cannot be undone.") ..
               (#numbers > 0 and ('<p>Its numbers: ' .. table.concat(numbers, ", ") .. '</p>\n') or '') ..
               html.form_open("entry-delete.lua", "delete-entry", hidden) ..
               '<p><button type="submit" class="danger">Delete “' .. h(name) .. '”</button> ' ..
               html.link(cancel, "Cancel") .. '</p></form>\n'
  cgi.send(200, html.page("Delete an entry", body))
end

app.run(function(request, pb)
  if not app.accept_post(request, "delete-entry") then return end
  local ref, problem = target.from(request.form)
  if not ref then
    return app.fail(400, "Entry not deleted", problem, "Open the entry from its book page.", app.TO_BOOKS)
  end
  local list = back.from(request.form) or back.of_book(ref.book)
  -- An entry that is gone is left to the store, which answers that it is.
  local entry = target.read(pb, ref)
  local change = entry and shown.entry_change(request.form, cgi.first, entry)
  if change then
    return app.fail_changed("Entry not deleted", change,
                            { cgi.link("entry.lua", back.join(target.pairs(ref), back.pairs(list))), "Reload the entry" })
  end
  if cgi.first(request.form, "confirm") ~= "1" then
    if not entry then return app.fail_no_entry("Entry not deleted", ref.book) end
    return confirmation(entry, ref, list)
  end
  local rc
  if ref.uid then rc = pb.delete_entry_by_uid(ref.uid, ref.book) else rc = pb.delete_entry(ref.idx, ref.book) end
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return app.fail(status, "Entry not deleted", text, hint, { back.link(list), back.text(list) })
  end
  cgi.redirect(back.link(list, { { "note", "deleted" } }))
end)
