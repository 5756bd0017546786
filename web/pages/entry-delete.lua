-- Deletes one entry (POST).
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local results = require "pbweb.results"
local shown = require "pbweb.shown"
local target = require "pbweb.target"

app.run(function(request, pb)
  if not app.accept_post(request, "delete-entry") then return end
  local ref, problem = target.from(request.form)
  if not ref then
    return app.fail(400, "Entry not deleted", problem, "Open the entry from its book page.", app.TO_BOOKS)
  end
  -- A deleted entry is left to the store, which answers that it is gone.
  local entry = target.read(pb, ref)
  local change = entry and shown.entry_change(request.form, cgi.first, entry)
  if change then
    return app.fail_changed("Entry not deleted", change, { cgi.link("entry.lua", target.pairs(ref)), "Reload the entry" })
  end
  local rc
  if ref.uid then rc = pb.delete_entry_by_uid(ref.uid, ref.book) else rc = pb.delete_entry(ref.idx, ref.book) end
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return app.fail(status, "Entry not deleted", text, hint, app.to_book(ref.book))
  end
  cgi.redirect(cgi.link("book.lua", { { "book", ref.book }, { "note", "deleted" } }))
end)
