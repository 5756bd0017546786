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
local target = require "pbweb.target"

local function is_new(ref)
  return ref.uid == nil and ref.idx == nil
end

local function show(status, pb, ref, list, model, errors, problem)
  local with_list = back.join(target.pairs(ref), back.pairs(list))
  local cancel = is_new(ref) and back.link(list) or cgi.link("entry.lua", with_list)
  local free = pb.get_book_id() == ref.book and pb.find_free_quickdial() or -1
  local body = (problem or "") .. entry_form.render(model, {
    action = "edit.lua", form = is_new(ref) and "new-entry" or "edit-entry", hidden = with_list,
    errors = errors, cancel = cancel,
    quickdial_hint = free >= 0 and ("Quickdial codes go from 0 to 99; " .. free .. " is free.") or nil,
  })
  cgi.send(status, html.page(is_new(ref) and "New entry" or "Edit entry", body))
end

local function save(request, pb, ref, list)
  local model, errors, more = entry_form.from_form(request.form)
  if more then return show(200, pb, ref, list, model, errors) end
  local entry
  entry, errors = entry_form.to_entry(model, (ref.uid or ref.idx) and ref or nil, errors)
  if not entry then return show(400, pb, ref, list, model, errors) end
  local rc = pb.write_entry(entry, ref.book)
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return show(status, pb, ref, list, model, nil, html.message("error", "Nothing was saved. " .. text, hint))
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
  if not app.book_name(pb.get_book_list(), ref.book) then
    return app.fail_no_book("No such book", ref.book)
  end
  local list = back.from(params) or back.of_book(ref.book)
  if request.method == "POST" then return save(request, pb, ref, list) end
  local entry = {}
  if names_entry then
    entry = target.read(pb, ref)
    if not entry then
      return app.fail_no_entry("No such entry", ref.book)
    end
  end
  show(200, pb, ref, list, entry_form.from_entry(entry))
end)
