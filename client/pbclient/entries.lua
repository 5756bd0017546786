-- Entry tables as the client shows, builds and exchanges them.
--
-- The portable form (export files, imports) is the entry table without
-- what the store assigns (idx, uid, the ids of numbers and addresses) and
-- with the ring tone under "ringtoneidx", the name write_entry takes it
-- by: so a portable entry can be handed to write_entry as it is, and the
-- export of an imported book equals the file it came from.
local text = require "pbclient.text"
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

-- Checks a portable entry (from a file) field by field; returns the entry
-- ready for write_entry, or nil and what is wrong with it.
local function check_string(value, what)
  if value == nil then return true end
  if type(value) ~= "string" then return nil, what .. " is not a string" end
  if not text.is_utf8(value) then return nil, what .. " is not UTF-8" end
  return true
end

local function check_integer(value, what, low, high)
  if value == nil then return true end
  if type(value) ~= "number" or value ~= math.floor(value) or value < low or value > high then
    return nil, string.format("%s must be a whole number from %d to %d", what, low, high)
  end
  return true
end

local function check_list(list, what, fields)
  if list == nil then return true end
  if type(list) ~= "table" then return nil, what .. " is not a list" end
  for i, record in ipairs(list) do
    if type(record) ~= "table" then return nil, string.format("%s[%d] is not an object", what, i) end
    for key, value in pairs(record) do
      local check = fields[key]
      if not check then return nil, string.format("%s[%d] has an unknown field '%s'", what, i, key) end
      local ok, problem = check(value, string.format("%s[%d].%s", what, i, key))
      if not ok then return nil, problem end
    end
  end
  return true
end

local function quickdial(value, what) return check_integer(value, what, 0, 99) end
local function priority(value, what) return check_integer(value, what, 1, 99) end
local number_fields = {number = check_string, type = check_string, vanity = check_string,
                       code = quickdial, prio = priority}
local email_fields = {email = check_string, type = check_string}
local door_fields = {video_url = check_string, door_opener_key = check_string}

local entry_checks = {
  name = check_string,
  image = check_string,
  category = function(v, what) return check_integer(v, what, -2147483648, 2147483647) end,
  ringtoneidx = function(v, what) return check_integer(v, what, -2147483648, 2147483647) end,
  numbers = function(v, what) return check_list(v, what, number_fields) end,
  emails = function(v, what) return check_list(v, what, email_fields) end,
  doorphone = function(v, what)
    local ok, problem = check_list(v, what, door_fields)
    if ok and v and #v > 1 then return nil, what .. " holds more than one record" end
    return ok, problem
  end,
}

function entries.from_portable(entry)
  if type(entry) ~= "table" then return nil, "an entry is not an object" end
  for key, value in pairs(entry) do
    local check = entry_checks[key]
    if not check then return nil, "unknown field '" .. tostring(key) .. "'" end
    local ok, problem = check(value, key)
    if not ok then return nil, problem end
  end
  return entries.portable(entry)
end

-- Number and e-mail fields of the command line ------------------

-- "NUMBER,type=T,code=N,vanity=V,prio=P" (the number may also be given as
-- number=...).  With partial true the number may be left out (an edit of
-- an existing number).  An empty value removes that attribute.
local field_rules = {
  number = {},
  type = {},
  code = {integer = true, low = 1, high = 99},
  vanity = {vanity = true},
  prio = {integer = true, low = 1, high = 99},
  email = {},
}

local function parse_fields(given, first_key, allowed, partial)
  if not text.is_utf8(given) then return nil, "'" .. given .. "' is not UTF-8" end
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
    elseif field.integer then
      local number = options.integer(value)
      if not number or number < field.low or number > field.high then
        return nil, string.format("%s must be from %d to %d, not '%s'", key, field.low,
                                  field.high, value)
      end
      record[key] = number
    elseif field.vanity then
      if not value:match("^[%w]+$") then
        return nil, "a vanity code holds letters and digits only, not '" .. value .. "'"
      end
      -- Only capital letters map to keypad digits.
      record[key] = value:upper()
    else
      record[key] = value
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
  local parts = {record.number}
  if record.type then parts[#parts + 1] = "(" .. record.type .. ")" end
  if record.code then parts[#parts + 1] = "quickdial " .. record.code end
  if record.vanity then parts[#parts + 1] = "vanity " .. record.vanity end
  if record.prio then parts[#parts + 1] = "prio " .. record.prio end
  return table.concat(parts, " ")
end

function entries.email_text(record)
  return record.email .. (record.type and (" (" .. record.type .. ")") or "")
end

-- The row of an entry in a list.
function entries.row(entry, book)
  local numbers, emails = {}, {}
  for i, record in ipairs(entry.numbers or {}) do numbers[i] = entries.number_text(record) end
  for i, record in ipairs(entry.emails or {}) do emails[i] = entries.email_text(record) end
  return {book = book, idx = entry.idx, uid = entry.uid, name = entry.name or "",
          numbers = table.concat(numbers, "; "), emails = table.concat(emails, "; ")}
end

-- The lines that show one entry: {label, value} pairs.
function entries.details(entry)
  local lines = {}
  local function add(label, value)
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

-- The number of entries of a book: read_entry answers {} past the last
-- index, so a doubling search and a bisection find the count in a few
-- reads.
function entries.count(pb, book)
  local function exists(index) return next(pb.read_entry(index, book)) ~= nil end
  if not exists(0) then return 0 end
  local low, high = 0, 1
  while exists(high) do
    low, high = high, high * 2
    if high > 2147483647 then high = 2147483647 break end
  end
  -- entry low exists, entry high does not
  while high - low > 1 do
    local middle = math.floor((low + high) / 2)
    if exists(middle) then low = middle else high = middle end
  end
  return high
end

return entries
