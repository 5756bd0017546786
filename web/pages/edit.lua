-- The edit form of an entry (GET shows it, POST saves it), and of a new
-- entry when the page names none.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local entry_form = require "pbweb.entry_form"
local html = require "pbweb.html"
local results = require "pbweb.results"
local shown = require "pbweb.shown"
local target = require "pbweb.target"

-- state: the hidden pairs of the entry's (or, for a new one, the book's)
-- state as the form was first shown.
local function show(status, pb, ref, state, model, errors, problem)
  local is_new = ref.uid == nil and ref.idx == nil
  local cancel = is_new and cgi.link("book.lua", { { "book", ref.book } }) or cgi.link("entry.lua", target.pairs(ref))
  local free = pb.get_book_id() == ref.book and pb.find_free_quickdial() or -1
  local body = (problem or "") .. entry_form.render(model, {
    action = "edit.lua", form = is_new and "new-entry" or "edit-entry", hidden = shown.with(target.pairs(ref), state),
    errors = errors, cancel = cancel,
    quickdial_hint = free >= 0 and ("Quickdial codes go from 0 to 99; " .. free .. " is free.") or nil,
  })
  cgi.send(status, html.page(is_new and "New entry" or "Edit entry", body))
end

-- What changed since the form was shown, or nil.  An entry that is gone is
-- left to write_entry, which answers that it does not exist.
local function change_since_shown(request, pb, ref, book_name)
  if not (ref.uid or ref.idx) then return shown.book_name_change(request.form, cgi.first, book_name) end
  local current = target.read(pb, ref)
  return current and shown.entry_change(request.form, cgi.first, current)
end

local function save(request, pb, ref, book_name)
  local state = shown.pairs_from(request.form, cgi.first)
  local model, errors, more = entry_form.from_form(request.form)
  if more then return show(200, pb, ref, state, model, errors) end
  local entry
  entry, errors = entry_form.to_entry(model, (ref.uid or ref.idx) and ref or nil, errors)
  if not entry then return show(400, pb, ref, state, model, errors) end
  local change = change_since_shown(request, pb, ref, book_name)
  if change then
    local reload = (ref.uid or ref.idx) and { cgi.link("edit.lua", target.pairs(ref)), "Reload the entry" } or
                   { cgi.link("book.lua", { { "book", ref.book } }), "Reload the book" }
    return app.fail_changed("Entry not saved", change, reload)
  end
  local rc = pb.write_entry(entry, ref.book)
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return show(status, pb, ref, state, model, nil, html.message("error", "Nothing was saved. " .. text, hint))
  end
  if ref.uid or ref.idx then
    return cgi.redirect(cgi.link("entry.lua", { target.pairs(ref)[1], target.pairs(ref)[2], { "note", "saved" } }))
  end
  cgi.redirect(cgi.link("book.lua", { { "book", ref.book }, { "sort", "modified" }, { "note", "added" } }))
end

app.run(function(request, pb)
  local params = request.method == "POST" and request.form or request.query
  local names_entry = cgi.first(params, "uid") ~= nil or cgi.first(params, "idx") ~= nil
  if request.method == "POST" and not app.accept_post(request, names_entry and "edit-entry" or "new-entry") then return end
  local ref, problem = target.from(params, true)
  local back = app.TO_BOOKS
  if not ref then
    return app.fail(400, "Entry not saved", problem .. " Nothing was saved.", "Open the entry from its book page.", back)
  end
  local book_name = app.book_name(pb.get_book_list(), ref.book)
  if not book_name then
    return app.fail_no_book("No such book", ref.book)
  end
  if request.method == "POST" then return save(request, pb, ref, book_name) end
  if not names_entry then
    return show(200, pb, ref, shown.new_entry_pairs(book_name), entry_form.from_entry({}))
  end
  local entry = target.read(pb, ref)
  if not entry then
    return app.fail_no_entry("No such entry", ref.book)
  end
  show(200, pb, ref, shown.entry_pairs(entry), entry_form.from_entry(entry))
end)
