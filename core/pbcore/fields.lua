-- The fields of an entry table and of the book calls: the range of every
-- value and the check of a whole entry before it is written.
--
-- The ranges are those reading shows.  write_entry stores what it is
-- given, but a quickdial code outside 0 to 99 or a priority outside 1 to
-- 99 is left out when the entry is read, and a read entry written back
-- unchanged then loses it: so a value that reading would hide is refused
-- here, before anything is written.
local text = require "pbcore.text"

local fields = {}

-- The 32-bit limits as powers of two: a float Lua holds them exactly,
-- while 2147483647 and 4294967295 are 2^31 and 2^32 there.
local INT32_MIN, INT32_LIMIT, UINT32_LIMIT = -2 ^ 31, 2 ^ 31, 2 ^ 32

fields.INTERNAL_BOOK = 255

-- Whole-number ranges, {lowest, limit}: from lowest up to, not including,
-- limit.
fields.RANGES = {
  quickdial = {0, 100},
  priority = {1, 100},
  category = {INT32_MIN, INT32_LIMIT},
  ringtone = {INT32_MIN, INT32_LIMIT},
  book = {0, fields.INTERNAL_BOOK + 1},
  ordinary_book = {0, fields.INTERNAL_BOOK},
  -- Unique ids and the ids of numbers and addresses are unsigned 32-bit
  -- values; the module hands those of 2^31 and more to Lua as negative
  -- numbers and takes either form back.
  uid = {INT32_MIN, UINT32_LIMIT},
  sub_id = {INT32_MIN, UINT32_LIMIT},
  index = {0, INT32_LIMIT},
}

-- The longest text of each kind, in bytes.
fields.MAX_BYTES = {
  name = 128, number = 64, type = 32, vanity = 32, email = 254, image = 255,
  video_url = 255, door_opener_key = 32, book_name = 128,
}

-- The number of a text of decimal digits with an optional sign, or nil
-- when the text is not one or names a number the interpreter cannot hold
-- exactly: a float Lua reads "16777217" as 16777216, and a unique id typed
-- so must not name another entry.
function fields.exact_integer(s)
  if type(s) ~= "string" then return nil end
  local digits = s:match("^[-+]?(%d+)$")
  if not digits then return nil end
  local value = tonumber(s)
  digits = digits:match("^0*(%d.-)$")
  if string.format("%.0f", math.abs(value)) ~= digits then return nil end
  return value
end

-- The whole number of a decimal text (blanks around it allowed), or nil.
function fields.parse_integer(s)
  if type(s) ~= "string" then return nil end
  local digits = s:match("^%s*([-+]?%d+)%s*$")
  if not digits or #digits > 12 then return nil end
  return fields.exact_integer(digits)
end

-- true when value is a whole number in bounds {lowest, limit}.
function fields.in_range(value, bounds)
  return type(value) == "number" and value == math.floor(value) and value >= bounds[1] and value < bounds[2]
end

-- The decimal text of a whole limit less one, exact also where the
-- interpreter cannot hold that number (2^31 - 1 in a float Lua).
local function decimal_below(limit)
  if limit - 1 < limit then return string.format("%.0f", limit - 1) end
  local digits = string.format("%.0f", limit)
  local last = digits:find("[1-9]0*$")
  local below = digits:sub(1, last - 1) .. (tonumber(digits:sub(last, last)) - 1) .. string.rep("9", #digits - last)
  return below:match("^0*(%d.-)$")
end

-- "from <lowest> to <highest>" of bounds {lowest, limit}.
function fields.range_text(bounds)
  return string.format("from %.0f to %s", bounds[1], decimal_below(bounds[2]))
end

-- nil when value is a whole number in the named range, else the message.
function fields.integer_problem(value, range, what)
  local bounds = fields.RANGES[range]
  if not fields.in_range(value, bounds) then
    return string.format("%s must be a whole number %s", what, fields.range_text(bounds))
  end
  return nil
end

-- The shape a kind of text must have besides the text rules.
local shapes = {
  vanity = {"^%w+$", "holds letters and digits only"},
  email = {"^[^%s@]+@[^%s@]+$", "is not an e-mail address (name@example.org)"},
}

-- nil when value may be written as a text of the kind (a key of
-- MAX_BYTES, or the most bytes for a text of no kind), else the message.
-- An empty text passes the shape checks: it is how a writer removes an
-- attribute.
function fields.text_problem(value, kind, what)
  local problem = text.problem(value, what)
  if problem then return problem end
  local max = type(kind) == "number" and kind or fields.MAX_BYTES[kind]
  if #value > max then
    return string.format("%s is too long (%d bytes): shorten it to %d bytes", what, #value, max)
  end
  local shape = shapes[kind]
  if shape and value ~= "" and not value:find(shape[1]) then
    return string.format("%s %s", what, shape[2])
  end
  return nil
end

-- Vanity codes are stored in capitals: only capitals map to keypad digits.
function fields.vanity(value)
  return value:upper()
end

-- The check of a whole entry table before write_entry -------------------

local function optional(check)
  return function(value, what)
    if value == nil then return nil end
    return check(value, what)
  end
end

local function text_of(kind)
  return optional(function(value, what) return fields.text_problem(value, kind, what) end)
end

local function required_text(kind)
  return function(value, what)
    if value == nil or value == "" then return what .. " is missing" end
    return fields.text_problem(value, kind, what)
  end
end

local function integer_in(range)
  return optional(function(value, what) return fields.integer_problem(value, range, what) end)
end

local function record_list(record_checks, max_records)
  return optional(function(list, what)
    if type(list) ~= "table" then return what .. " is not a list" end
    local count = 0
    for key in pairs(list) do
      count = count + 1
      if type(key) ~= "number" or key < 1 or key ~= math.floor(key) or list[key] == nil then
        return what .. " is not a list"
      end
    end
    if #list ~= count then return what .. " is not a list" end
    if max_records and count > max_records then
      return string.format("%s holds more than %d record", what, max_records)
    end
    for i, record in ipairs(list) do
      local where = string.format("%s[%d]", what, i)
      if type(record) ~= "table" then return where .. " is not a record" end
      for key, value in pairs(record) do
        local check = record_checks[key]
        if not check then return string.format("%s has an unknown field '%s'", where, tostring(key)) end
        local problem = check(value, where .. "." .. key)
        if problem then return problem end
      end
      for key, check in pairs(record_checks) do
        if record[key] == nil then
          local problem = check(nil, where .. "." .. key)
          if problem then return problem end
        end
      end
    end
    return nil
  end)
end

local number_checks = {
  number = required_text("number"), type = text_of("type"), vanity = text_of("vanity"),
  code = integer_in("quickdial"), prio = integer_in("priority"), id = integer_in("sub_id"),
}
local email_checks = {email = required_text("email"), type = text_of("type"), id = integer_in("sub_id")}
local doorphone_checks = {video_url = text_of("video_url"), door_opener_key = text_of("door_opener_key")}

-- The fields write_entry takes, with their checks.  "ringetoneidx" is how
-- reading names the ring tone; a read entry handed back carries it.
local entry_checks = {
  name = text_of("name"), image = text_of("image"),
  category = integer_in("category"), ringtoneidx = integer_in("ringtone"),
  ringetoneidx = integer_in("ringtone"),
  numbers = record_list(number_checks), emails = record_list(email_checks),
  doorphone = record_list(doorphone_checks, 1),
  uid = integer_in("uid"), idx = integer_in("index"),
}

-- nil when the entry table may be written, else a message naming the
-- field ("numbers[2].code must be ...").  With strict, a field that
-- write_entry does not take is refused too (an entry from a file);
-- otherwise such fields (a "book" tag of a view) are passed over.
function fields.entry_problem(entry, strict)
  if type(entry) ~= "table" then return "the entry is not a record" end
  for key, value in pairs(entry) do
    local check = entry_checks[key]
    if check then
      local problem = check(value, tostring(key))
      if problem then return problem end
    elseif strict then
      return "unknown field '" .. tostring(key) .. "'"
    end
  end
  return nil
end

-- The first of a list of entries that may not be written: its position
-- and the message, or nil when every entry may be written.
function fields.entries_problem(list, strict)
  for i, entry in ipairs(list) do
    local problem = fields.entry_problem(entry, strict)
    if problem then return i, problem end
  end
  return nil
end

-- nil when name may be a book's name, else the message.
function fields.book_name_problem(name)
  if name == "" then return "the book name is empty" end
  return fields.text_problem(name, "book_name", "the book name")
end

return fields
