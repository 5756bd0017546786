-- Entry tables as the client shows, builds and exchanges them.
--
-- The portable form (export files, imports) is the entry table without
-- what the store assigns (idx, uid, the ids of numbers and addresses) and
-- with the ring tone under "ringtoneidx", the name write_entry takes it
-- by: so a portable entry can be handed to write_entry as it is, and the
-- export of an imported book equals the file it came from.
local fields = require "pbcore.fields"
local core_text = require "pbcore.text"
local options = require "pbclient.options"

local entries = {}

local number_keys = {number = true, type = true, code = true, vanity = true, prio = true}
local email_keys = {email = true, type = true}

local function copy_record(record, keys)
  local copy = {}
  for key in pairs(keys) do copy[key] = record[key] end
  return copy
end

local function copy_list(list, keys)
  if list == nil then return nil end
  local copy = {}
  for i, record in ipairs(list) do copy[i] = copy_record(record, keys) end
  return copy
end

function entries.portable(entry)
  local door = entry.doorphone and entry.doorphone[1]
  return {
    name = entry.name,
    numbers = copy_list(entry.numbers, number_keys),
    emails = copy_list(entry.emails, email_keys),
    category = entry.category,
    image = entry.image,
    ringtoneidx = entry.ringetoneidx or entry.ringtoneidx,
    doorphone = door and {{video_url = door.video_url, door_opener_key = door.door_opener_key}},
  }
end

-- Checks a portable entry (from a file) with the core's rules, every
-- field write_entry would store and nothing else; returns the entry ready
-- for write_entry, or nil and what is wrong with it.
function entries.from_portable(entry)
  local problem = fields.entry_problem(entry, true)
  if problem then return nil, problem end
  return entries.portable(entry)
end

-- Number and e-mail fields of the command line ------------------

-- "NUMBER,type=T,code=N,vanity=V,prio=P" (the number may also be given as
-- number=...).  With partial true the number may be left out (an edit of
-- an existing number).  An empty value removes that attribute.
local field_rules = {
  number = {text = "number"},
  type = {text = "type"},
  code = {range = "quickdial"},
  vanity = {text = "vanity"},
  prio = {range = "priority"},
  email = {text = "email"},
}

local function parse_fields(given, first_key, allowed, partial)
  local problem = core_text.problem(given, "'" .. core_text.escape(given) .. "'")
  if problem then return nil, problem end
  local record, cleared = {}, {}
  local position = 0
  for item in (given .. ","):gmatch("([^,]*),") do
    position = position + 1
    local key, value = item:match("^%s*([%a_]+)%s*=%s*(.-)%s*$")
    if not key then
      if position ~= 1 then return nil, "'" .. item .. "' is not key=value" end
      key, value = first_key, item:match("^%s*(.-)%s*$")
    end
    local field = allowed[key] and field_rules[key]
    if not field then return nil, "unknown field '" .. key .. "' in '" .. given .. "'" end
    if value == "" then
      cleared[key] = true
    elseif field.range then
      local number, why = options.integer(value)
      local problem = fields.integer_problem(number, field.range, key)
      if problem then return nil, problem .. ", not '" .. value .. "'" .. options.because(why) end
      record[key] = number
    else
      local problem = fields.text_problem(value, field.text, key)
      if problem then return nil, problem end
      record[key] = key == "vanity" and fields.vanity(value) or value
    end
  end
  if not partial and not record[first_key] then
    return nil, "'" .. given .. "' names no " .. first_key
  end
  return record, cleared
end

local number_field_keys = {number = true, type = true, code = true, vanity = true, prio = true}
local email_field_keys = {email = true, type = true}

function entries.parse_number(given, partial)
  return parse_fields(given, "number", number_field_keys, partial)
end

function entries.parse_email(given, partial)
  return parse_fields(given, "email", email_field_keys, partial)
end

-- "ID:FIELDS" of --set-number and --set-email.
function entries.split_id(given)
  local id, rest = given:match("^%s*(%d+)%s*:(.*)$")
  return tonumber(id), rest
end

-- Showing entries ----------------------------------------------------------

function entries.number_text(record)
  local shown, kind, code, vanity, prio = record.number, record.type, record.code, record.vanity, record.prio
  if kind then shown = shown .. " (" .. kind .. ")" end
  if code then shown = shown .. " quickdial " .. code end
  if vanity then shown = shown .. " vanity " .. vanity end
  if prio then shown = shown .. " prio " .. prio end
  return shown
end

function entries.email_text(record)
  local kind = record.type
  if kind then return record.email .. " (" .. kind .. ")" end
  return record.email
end

-- The texts of a list of records joined by "; ".
local function joined(list, text_of)
  if list == nil then return "" end
  local first = list[1]
  if first == nil then return "" end
  if list[2] == nil then return text_of(first) end
  local texts = {}
  for i, record in ipairs(list) do texts[i] = text_of(record) end
  return table.concat(texts, "; ")
end

local number_text, email_text = entries.number_text, entries.email_text

-- The row of an entry in a list.
function entries.row(entry, book)
  return {book = book, idx = entry.idx, uid = entry.uid, name = entry.name or "",
          numbers = joined(entry.numbers, number_text), emails = joined(entry.emails, email_text)}
end

-- The lines that show one entry: {label, value} pairs.
function entries.details(entry)
  local lines = {}
  local function add(label, value)
    if type(value) == "number" then value = core_text.number(value) end
    if value ~= nil then lines[#lines + 1] = {label, tostring(value)} end
  end
  add("name", entry.name)
  add("uid", entry.uid)
  add("index", entry.idx)
  add("category", entry.category)
  add("ring tone", entry.ringetoneidx)
  add("image", entry.image)
  for i, record in ipairs(entry.numbers or {}) do
    add("number " .. i, entries.number_text(record) .. (record.id and ("  [id " .. record.id .. "]") or ""))
  end
  for i, record in ipairs(entry.emails or {}) do
    add("e-mail " .. i, entries.email_text(record) .. (record.id and ("  [id " .. record.id .. "]") or ""))
  end
  local door = entry.doorphone and entry.doorphone[1]
  if door then
    add("intercom", string.format("video %s, door opener %s", door.video_url or "-",
                                  door.door_opener_key or "-"))
  end
  return lines
end

return entries
