-- The edit form of an entry: a model of plain strings made from an entry
-- table or from a sent form, the form's HTML, and the entry table that
-- write_entry takes, with a message for every value that does not fit.
local cgi = require "pbweb.cgi"
local fields = require "pbcore.fields"
local html = require "pbweb.html"
local validate = require "pbweb.validate"

local h = html.escape
local M = {}

M.MAX_ROWS = 50
local NUMBER_FIELDS = { "id", "number", "type", "code", "vanity", "prio" }
local EMAIL_FIELDS = { "id", "email", "type" }

local function text_of(value)
  if value == nil then return "" end
  return tostring(value)
end

local function blank_row(fields)
  local row = {}
  for _, field in ipairs(fields) do row[field] = "" end
  return row
end

-- Empty number rows the form of a new entry starts with.
M.NEW_NUMBER_ROWS = 3

-- The model of an entry table as read_entry returns it (an empty table
-- for a new entry, which gets NEW_NUMBER_ROWS empty number rows).
function M.from_entry(entry)
  local door = entry.doorphone and entry.doorphone[1] or {}
  local model = {
    name = text_of(entry.name), category = text_of(entry.category or 0),
    ringtone = text_of(entry.ringetoneidx or 0), image = text_of(entry.image),
    video_url = text_of(door.video_url), opener_key = text_of(door.door_opener_key),
    numbers = {}, emails = {},
  }
  for _, number in ipairs(entry.numbers or {}) do
    local row = {}
    for _, field in ipairs(NUMBER_FIELDS) do row[field] = text_of(number[field]) end
    model.numbers[#model.numbers + 1] = row
  end
  for _, email in ipairs(entry.emails or {}) do
    local row = {}
    for _, field in ipairs(EMAIL_FIELDS) do row[field] = text_of(email[field]) end
    model.emails[#model.emails + 1] = row
  end
  local is_new = next(entry) == nil
  repeat
    model.numbers[#model.numbers + 1] = blank_row(NUMBER_FIELDS)
  until not is_new or #model.numbers >= M.NEW_NUMBER_ROWS
  model.emails[#model.emails + 1] = blank_row(EMAIL_FIELDS)
  return model
end

local function rows_from_form(form, prefix, fields, errors)
  local count, message = validate.integer(cgi.first(form, prefix .. "_rows") or "0", "The row count", { 0, M.MAX_ROWS })
  if not count then
    errors[#errors + 1] = { field = prefix .. "_rows", text = message }
    return {}
  end
  local rows = {}
  for i = 1, count do
    local row = {}
    for _, field in ipairs(fields) do row[field] = cgi.first(form, prefix .. i .. "_" .. field) or "" end
    row.remove = cgi.first(form, prefix .. i .. "_remove") ~= nil
    rows[#rows + 1] = row
  end
  return rows
end

-- The model of a sent form; a "more" button adds an empty row.
function M.from_form(form)
  local errors = {}
  local model = {
    name = cgi.first(form, "name") or "", category = cgi.first(form, "category") or "",
    ringtone = cgi.first(form, "ringtone") or "", image = cgi.first(form, "image") or "",
    video_url = cgi.first(form, "video_url") or "", opener_key = cgi.first(form, "opener_key") or "",
    numbers = rows_from_form(form, "n", NUMBER_FIELDS, errors),
    emails = rows_from_form(form, "e", EMAIL_FIELDS, errors),
  }
  local more = cgi.first(form, "more")
  if more == "number" and #model.numbers < M.MAX_ROWS then
    model.numbers[#model.numbers + 1] = blank_row(NUMBER_FIELDS)
  elseif more == "email" and #model.emails < M.MAX_ROWS then
    model.emails[#model.emails + 1] = blank_row(EMAIL_FIELDS)
  end
  return model, errors, more ~= nil
end

-- Collects checks: check(field, value, message) keeps the value or notes
-- the message under the field.
local function checker(errors)
  return function(field, value, message)
    if value == nil and message then errors[#errors + 1] = { field = field, text = message } end
    return value
  end
end

local function is_blank(row, fields)
  for _, field in ipairs(fields) do
    if field ~= "id" and not row[field]:match("^%s*$") then return false end
  end
  return true
end

-- The fields of a number and of an e-mail row: the field, what the
-- message calls it (after the row's label), and the kind of text or the
-- range of number the core checks it against; required ones must not be
-- empty.
local NUMBER_CHECKS = {
  { "number", "", text = "number", required = true }, { "type", "'s type", text = "type" },
  { "code", "'s quickdial", range = "quickdial" }, { "prio", "'s priority", range = "priority" },
  { "id", "'s id", range = "sub_id" }, { "vanity", "'s vanity code", text = "vanity" },
}
local EMAIL_CHECKS = {
  { "email", "", text = "email", required = true }, { "type", "'s type", text = "type" },
  { "id", "'s id", range = "sub_id" },
}

-- The record of a row: every field checked, with the form field's name
-- ("n3_code") for a message.
local function checked_record(row, key, label, checks, check)
  local record = {}
  for _, field in ipairs(checks) do
    local name = field[1]
    local value, message
    if field.text then
      value, message = validate.text(row[name], label .. field[2], field.text, field.required)
    else
      value, message = validate.optional_integer(row[name], label .. field[2], field.range)
    end
    record[name] = check(key .. name, value, message)
  end
  return record
end

local function number_record(row, i, check)
  local record = checked_record(row, "n" .. i .. "_", "Number " .. i, NUMBER_CHECKS, check)
  -- An empty type is sent as "" so that write_entry removes the stored one;
  -- an empty vanity code is left out, which removes it too.
  if record.vanity == "" then record.vanity = nil end
  if record.vanity then record.vanity = fields.vanity(record.vanity) end
  return record
end

local function email_record(row, i, check)
  local record = checked_record(row, "e" .. i .. "_", "E-mail address " .. i, EMAIL_CHECKS, check)
  if record.type == "" then record.type = nil end
  return record
end

local function records(rows, fields, make, check)
  local list = {}
  for i, row in ipairs(rows) do
    if not row.remove and not (row.id == "" and is_blank(row, fields)) then
      list[#list + 1] = make(row, i, check)
    end
  end
  return list
end

-- The entry table for write_entry, or nil and the list of errors.  target
-- is {uid = n}, {idx = n} or nil for a new entry.
function M.to_entry(model, target, errors)
  errors = errors or {}
  local check = checker(errors)
  local entry = {
    name = check("name", validate.text(model.name, "The name", "name", true)),
    category = check("category", validate.integer(model.category ~= "" and model.category or "0",
                                                  "The category", "category")),
    ringtoneidx = check("ringtone", validate.optional_integer(model.ringtone, "The ring tone", "ringtone")),
    numbers = records(model.numbers, NUMBER_FIELDS, number_record, check),
    emails = records(model.emails, EMAIL_FIELDS, email_record, check),
  }
  local image = check("image", validate.text(model.image, "The image URL", "image"))
  if image and image ~= "" then entry.image = image end
  local video = check("video_url", validate.text(model.video_url, "The intercom video URL", "video_url"))
  local key = check("opener_key", validate.text(model.opener_key, "The door opener key", "door_opener_key"))
  if (video and video ~= "") or (key and key ~= "") then
    entry.doorphone = { { video_url = video, door_opener_key = key } }
  end
  if target then entry.uid, entry.idx = target.uid, target.idx end
  if #errors > 0 then return nil, errors end
  -- The whole entry against the core's rules, as every writer checks it.
  local problem = fields.entry_problem(entry)
  if problem then return nil, { { field = "name", text = problem .. "." } } end
  return entry
end

-- HTML ------------------------------------------------------------------

local function field_errors(errors)
  local by_field = {}
  for _, e in ipairs(errors or {}) do by_field[e.field] = true end
  return by_field
end

local function input(name, value, bad, attributes)
  return string.format('<input name="%s" id="%s" value="%s"%s%s>', h(name), h(name), h(value),
                       bad[name] and ' class="bad" aria-invalid="true"' or "",
                       attributes and (" " .. attributes) or "")
end

local function labelled(name, label, value, bad, attributes)
  return string.format('<p><label for="%s">%s</label> %s</p>\n', h(name), h(label),
                       input(name, value, bad, attributes))
end

-- The label of a field in a list row: the column heading, which shows
-- only where the rows stack (on a phone), and the row it belongs to for
-- screen readers ("Quickdial" + " of number 2").
local function cell_label(id, heading, suffix)
  return '<label for="' .. h(id) .. '" class="cell">' .. h(heading) .. html.hidden_text(suffix) .. '</label>'
end

-- The columns of the two lists: field, heading, the rest of the label of
-- row i, attributes.  The first column is the row's main value.
local NUMBER_COLUMNS = {
  { "number", "Number", " %d", 'size="18"' },
  { "type", "Type", " of number %d", 'list="numbers-types" size="8"' },
  { "code", "Quickdial", " of number %d", 'size="3" inputmode="numeric"' },
  { "vanity", "Vanity", " code of number %d", 'size="8"' },
  { "prio", "Priority", " of number %d", 'size="3" inputmode="numeric"' },
}
local EMAIL_COLUMNS = {
  { "email", "E-mail address", " %d", 'size="28"' },
  { "type", "Type", " of e-mail address %d", 'list="emails-types" size="8"' },
}

local function list_cell(key, column, i, row, bad)
  local id = key .. column[1]
  return cell_label(id, column[2], column[3]:format(i)) .. input(id, row[column[1]], bad, column[4])
end

-- The table of one list: a row per record with its hidden id, the inputs
-- and a Remove box, then the row count and the suggestions of the types.
local function list_table(prefix, class, noun, columns, rows, bad, types)
  local parts = { '<table class="rows ', class, '"><thead><tr>' }
  for _, column in ipairs(columns) do parts[#parts + 1] = '<th>' .. h(column[2]) .. '</th>' end
  parts[#parts + 1] = '<th>Remove</th></tr></thead><tbody>\n'
  for i, row in ipairs(rows) do
    local key = prefix .. i .. "_"
    parts[#parts + 1] = '<tr><td class="wide"><input type="hidden" name="' .. key .. 'id" value="' .. h(row.id) .. '">'
    for c, column in ipairs(columns) do
      parts[#parts + 1] = (c > 1 and '<td>' or '') .. list_cell(key, column, i, row, bad) .. '</td>'
    end
    parts[#parts + 1] = '<td class="remove"><input type="checkbox" name="' .. key .. 'remove" id="' .. key .. 'remove"' ..
                        (row.remove and " checked" or "") .. '> ' ..
                        cell_label(key .. "remove", "Remove", " " .. noun .. " " .. i) .. '</td></tr>\n'
  end
  parts[#parts + 1] = '</tbody></table>\n<input type="hidden" name="' .. prefix .. '_rows" value="' .. #rows .. '">\n'
  parts[#parts + 1] = '<datalist id="' .. class .. '-types">'
  for _, t in ipairs(types) do parts[#parts + 1] = '<option value="' .. h(t) .. '">' end
  parts[#parts + 1] = '</datalist>\n'
  return table.concat(parts)
end

-- The summary of the values refused: it takes the focus when the page
-- loads, and each message links to its field (the row counts are hidden
-- fields, so their messages have no link).
local function error_summary(errors)
  local parts = { '<div class="msg error" id="errors" role="alert" tabindex="-1" autofocus ',
                  'aria-labelledby="errors-title"><p id="errors-title">Nothing was saved. Correct these values:</p><ul>' }
  for _, e in ipairs(errors) do
    if e.field:find("_rows$") then
      parts[#parts + 1] = '<li>' .. h(e.text) .. '</li>'
    else
      parts[#parts + 1] = '<li>' .. html.link("#" .. e.field, e.text) .. '</li>'
    end
  end
  parts[#parts + 1] = '</ul></div>\n'
  return table.concat(parts)
end

local function add_row_button(value, text)
  return '<p><button type="submit" name="more" value="' .. value .. '" formnovalidate>' .. text .. '</button></p>\n'
end

local function actions(cancel)
  return '<p class="actions"><button type="submit" name="save" value="1">Save</button> ' ..
         html.link(cancel, "Cancel") .. '</p>\n'
end

-- The form.  opts: action, form (its name for the token), hidden (list of
-- {name, value}), errors, cancel (link), quickdial_hint.
function M.render(model, opts)
  local bad = field_errors(opts.errors)
  local parts = {}
  if opts.errors and #opts.errors > 0 then parts[#parts + 1] = error_summary(opts.errors) end
  parts[#parts + 1] = html.form_open(opts.action, opts.form, opts.hidden, 'class="entry-form"')
  parts[#parts + 1] = actions(opts.cancel)
  parts[#parts + 1] = labelled("name", "Name", model.name, bad, 'size="40" required')
  parts[#parts + 1] = '<h2>Numbers</h2>\n' ..
    list_table("n", "numbers", "number", NUMBER_COLUMNS, model.numbers, bad, { "home", "work", "mobile", "fax_work", "intern" })
  if opts.quickdial_hint then parts[#parts + 1] = '<p class="hint">' .. h(opts.quickdial_hint) .. '</p>\n' end
  parts[#parts + 1] = add_row_button("number", "Add a number row")
  parts[#parts + 1] = '<h2>E-mail addresses</h2>\n' ..
    list_table("e", "emails", "e-mail address", EMAIL_COLUMNS, model.emails, bad, { "private", "work" })
  parts[#parts + 1] = add_row_button("email", "Add an e-mail row")
  parts[#parts + 1] = '<h2>More</h2>\n'
  parts[#parts + 1] = labelled("category", "Category", model.category, bad, 'size="6" inputmode="numeric"')
  parts[#parts + 1] = labelled("ringtone", "Ring tone", model.ringtone, bad, 'size="6" inputmode="numeric"')
  parts[#parts + 1] = labelled("image", "Image URL", model.image, bad, 'size="40"')
  parts[#parts + 1] = labelled("video_url", "Intercom video URL", model.video_url, bad, 'size="40"')
  parts[#parts + 1] = labelled("opener_key", "Door opener key", model.opener_key, bad, 'size="8"')
  parts[#parts + 1] = actions(opts.cancel) .. '</form>\n'
  return table.concat(parts)
end

return M
