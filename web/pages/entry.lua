-- One entry with every field, and the ways to edit and delete it and to
-- go back to the list it was opened from.
local app = require "pbweb.app"
local back = require "pbweb.back"
local cgi = require "pbweb.cgi"
local html = require "pbweb.html"
local shown = require "pbweb.shown"
local target = require "pbweb.target"
local h = html.escape

local function numbers(entry)
  local items = {}
  for _, n in ipairs(entry.numbers or {}) do
    local extra = {}
    if n.type then extra[#extra + 1] = "type " .. h(n.type) end
    if n.code then extra[#extra + 1] = "quickdial " .. h(n.code) end
    if n.vanity then extra[#extra + 1] = "vanity " .. h(n.vanity) end
    if n.prio then extra[#extra + 1] = "priority " .. h(n.prio) end
    items[#items + 1] = '<li>' .. html.phone_number(n.number) ..
                        (#extra > 0 and (' <small>' .. table.concat(extra, ", ") .. '</small>') or '') .. '</li>'
  end
  return #items > 0 and ('<ul>' .. table.concat(items) .. '</ul>') or 'none'
end

local function emails(entry)
  local items = {}
  for _, e in ipairs(entry.emails or {}) do
    items[#items + 1] = '<li>' .. h(e.email) .. (e.type and (' <small>' .. h(e.type) .. '</small>') or '') .. '</li>'
  end
  return #items > 0 and ('<ul>' .. table.concat(items) .. '</ul>') or 'none'
end

local function field(label, value)
  return '<dt>' .. h(label) .. '</dt><dd>' .. value .. '</dd>\n'
end

app.run(function(request, pb)
  local ref, problem = target.from(request.query)
  if not ref then
    return app.fail(400, "No such entry", problem, "Open the entry from its book page.", app.TO_BOOKS)
  end
  local entry = target.read(pb, ref)
  if not entry then return app.fail_no_entry("No such entry", ref.book) end
  local list = back.from(request.query) or back.of_book(ref.book)
  local door = entry.doorphone and entry.doorphone[1]
  local parts = { app.note(request, { saved = "The entry was saved." }) }
  parts[#parts + 1] = '<dl class="entry">' ..
    field("Numbers", numbers(entry)) .. field("E-mail addresses", emails(entry)) ..
    field("Category", h(entry.category)) .. field("Ring tone", h(entry.ringetoneidx)) ..
    field("Image URL", entry.image and h(entry.image) or "none") ..
    field("Intercom", door and (h(door.video_url or "no video URL") .. "; opener key " ..
                                h(door.door_opener_key or "none")) or "none") ..
    field("Unique id", h(entry.uid)) .. (entry.idx and field("Index in the book", h(entry.idx)) or "") .. '</dl>\n'
  local with_list = back.join(target.pairs(ref), back.pairs(list))
  parts[#parts + 1] = '<p class="actions">' ..
                      html.link(cgi.link("edit.lua", with_list), "Edit", 'class="button"') .. '</p>\n'
  parts[#parts + 1] = html.form_open("entry-delete.lua", "delete-entry", shown.with(with_list, shown.entry_pairs(entry)),
                                     'class="inline"') ..
                      '<button type="submit" class="danger">Delete this entry…</button></form>\n'
  parts[#parts + 1] = '<p>' .. html.link(back.link(list), back.text(list)) .. '</p>\n'
  cgi.send(200, html.page(entry.name or "(no name)", table.concat(parts)))
end)
