-- The edit form of an entry (GET shows it, POST saves it), and of a new
-- entry when the page names none.
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local entry_form = require "pbweb.entry_form"
local html = require "pbweb.html"
local results = require "pbweb.results"
local target = require "pbweb.target"

local function show(status, pb, ref, model, errors, problem)
  local is_new = ref.uid == nil and ref.idx == nil
  local cancel = is_new and cgi.link("book.lua", { { "book", ref.book } }) or cgi.link("entry.lua", target.pairs(ref))
  local free = pb.get_book_id() == ref.book and pb.find_free_quickdial() or -1
  local body = (problem or "") .. entry_form.render(model, {
    action = "edit.lua", form = is_new and "new-entry" or "edit-entry", hidden = target.pairs(ref),
    errors = errors, cancel = cancel,
    quickdial_hint = free >= 0 and ("Quickdial codes go from 0 to 99; " .. free .. " is free.") or nil,
  })
  cgi.send(status, html.page(is_new and "New entry" or "Edit entry", body))
end

local function save(request, pb, ref)
  local model, errors, more = entry_form.from_form(request.form)
  if more then return show(200, pb, ref, model, errors) end
  local entry
  entry, errors = entry_form.to_entry(model, (ref.uid or ref.idx) and ref or nil, errors)
  if not entry then return show(400, pb, ref, model, errors) end
  local rc = pb.write_entry(entry, ref.book)
  if rc ~= 0 then
    local status, text, hint = results.describe(rc)
    return show(status, pb, ref, model, nil, html.message("error", "Nothing was saved. " .. text, hint))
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
  if not app.book_name(pb.get_book_list(), ref.book) then
    return app.fail_no_book("No such book", ref.book)
  end
  if request.method == "POST" then return save(request, pb, ref) end
  local entry = {}
  if names_entry then
    entry = target.read(pb, ref)
    if not entry then
      return app.fail_no_entry("No such entry", ref.book)
    end
  end
  show(200, pb, ref, entry_form.from_entry(entry))
end)
