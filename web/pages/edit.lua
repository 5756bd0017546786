-- The edit form of an entry (GET shows it, POST saves it), and of a new
-- entry when the page names none.  The form remembers the list it was
-- opened from: an edited entry is shown again with a way back to that
-- list, a new one returns to the list itself.
local app = require "pbweb.app"
local back = require "pbweb.back"
local cgi = require "pbweb.cgi"
local entry_form = require "pbweb.entry_form"
local html = require "pbweb.html"
local results = require "pbweb.results"
local shown = require "pbweb.shown"
local target = require "pbweb.target"

local function is_new(ref)
  return ref.uid == nil and ref.idx == nil
end

-- state: the hidden pairs of the entry's (or, for a new one, the book's)
-- state as the form was first shown.
local function show(status, pb, ref, list, state, model, errors, problem)
  local with_list = back.join(target.pairs(ref), back.pairs(list))
  local cancel = is_new(ref) and back.link(list) or cgi.link("entry.lua", with_list)
  local free = pb.get_book_id() == ref.book and pb.find_free_quickdial() or -1
  local body = (problem or "") .. entry_form.render(model, {
    action = "edit.lua", form = is_new(ref) and "new-entry" or "edit-entry", hidden = shown.with(with_list, state),
    errors = errors, cancel = cancel,
    quickdial_hint = free >= 0 and ("Quickdial codes go from 0 to 99; " .. free .. " is free.") or nil,
  })
  cgi.send(status, html.page(is_new(ref) and "New entry" or "Edit entry", body))
end

-- What changed since the form was shown, or nil.  An entry that is gone is
-- left to write_entry, which answers that it does not exist.
local function change_since_shown(request, pb, ref, book_name)
  if is_new(ref) then return shown.book_name_change(request.form, cgi.first, book_name) end
  local current = target.read(pb, ref)
  return current and shown.entry_change(request.form, cgi.first, current)
end

local function save(request, pb, ref, list, book_name)
  local state = shown.pairs_from(request.form, cgi.first)
  local model, errors, more = entry_form.from_form(request.form)
  if more then return show(200, pb, ref, list, state, model, errors) end
  local entry
  entry, errors = entry_form.to_entry(model, (ref.uid or ref.idx) and ref or nil, errors)
  if not entry then return show(400, pb, ref, list, state, model, errors) end
  local change = change_since_shown(request, pb, ref, book_name)
  if change then
    local reload = is_new(ref) and { back.link(list), "Reload the book" } or
                   { cgi.link("edit.lua", back.join(target.pairs(ref), back.pairs(list))), "Reload the entry" }
    return app.fail_changed("Entry not saved", change, reload)
  end
  local rc = pb.write_entry(entry, ref.book)
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return show(status, pb, ref, list, state, model, nil, html.message("error", "Nothing was saved. " .. text, hint))
  end
  if is_new(ref) then return cgi.redirect(back.link(list, { { "note", "added" } })) end
  local pairs_list = back.join(target.pairs(ref), back.pairs(list))
  pairs_list[#pairs_list + 1] = { "note", "saved" }
  cgi.redirect(cgi.link("entry.lua", pairs_list))
end

app.run(function(request, pb)
  local params = request.method == "POST" and request.form or request.query
  local names_entry = cgi.first(params, "uid") ~= nil or cgi.first(params, "idx") ~= nil
  if request.method == "POST" and not app.accept_post(request, names_entry and "edit-entry" or "new-entry") then return end
  local ref, problem = target.from(params, true)
  if not ref then
    return app.fail(400, "Entry not saved", problem .. " Nothing was saved.", "Open the entry from its book page.",
                    app.TO_BOOKS)
  end
  local book_name = app.book_name(pb.get_book_list(), ref.book)
  if not book_name then
    return app.fail_no_book("No such book", ref.book)
  end
  local list = back.from(params) or back.of_book(ref.book)
  if request.method == "POST" then return save(request, pb, ref, list, book_name) end
  if not names_entry then
    return show(200, pb, ref, list, shown.new_entry_pairs(book_name), entry_form.from_entry({}))
  end
  local entry = target.read(pb, ref)
  if not entry then
    return app.fail_no_entry("No such entry", ref.book)
  end
  show(200, pb, ref, list, shown.entry_pairs(entry), entry_form.from_entry(entry))
end)
