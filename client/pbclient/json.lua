-- A small JSON encoder and decoder for the client's export files and its
-- --json output.
--
-- Lua values map as: strings to strings (UTF-8 passed through, control
-- characters escaped), integers to numbers, booleans, and tables to arrays
-- when their keys are exactly 1..n (an empty table is an array) and to
-- objects otherwise, with the keys sorted so that the same data always
-- gives the same text.  json.null stands for JSON null.  decode raises on
-- malformed text with the byte offset of the fault.
local fields = require "pbcore.fields"

local json = {}

json.null = setmetatable({}, {__tostring = function() return "null" end})

local escapes = {
  ['"'] = '\\"', ['\\'] = '\\\\', ['\b'] = '\\b', ['\f'] = '\\f',
  ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t',
}

-- Control characters are escaped, C1 ones (U+0080 to U+009F) too: a
-- terminal may act on them.
local function encode_string(s)
  return '"' .. s:gsub('[%c"\\]', function(c)
    return escapes[c] or string.format("\\u%04x", c:byte())
  end):gsub("\194([\128-\159])", function(c)
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end

local function is_array(t)
  local n = 0
  for _ in pairs(t) do n = n + 1 end
  for i = 1, n do
    if t[i] == nil then return false end
  end
  return true
end

local encode_value

local function encode_table(t, seen)
  if seen[t] then error("json: a table that contains itself", 0) end
  seen[t] = true
  local parts = {}
  if is_array(t) then
    for i = 1, #t do parts[i] = encode_value(t[i], seen) end
    seen[t] = nil
    return "[" .. table.concat(parts, ",") .. "]"
  end
  local keys = {}
  for k in pairs(t) do
    if type(k) ~= "string" and type(k) ~= "number" then
      error("json: an object key must be a string or a number", 0)
    end
    keys[#keys + 1] = tostring(k)
  end
  table.sort(keys)
  for i, k in ipairs(keys) do
    local v = t[k]
    if v == nil then v = t[tonumber(k)] end
    parts[i] = encode_string(k) .. ":" .. encode_value(v, seen)
  end
  seen[t] = nil
  return "{" .. table.concat(parts, ",") .. "}"
end

function encode_value(v, seen)
  local kind = type(v)
  if v == json.null or v == nil then return "null" end
  if kind == "string" then return encode_string(v) end
  if kind == "boolean" then return v and "true" or "false" end
  if kind == "number" then
    if v ~= v or v == math.huge or v == -math.huge then
      error("json: a number that JSON cannot hold", 0)
    end
    -- "%.0f", not "%d": the device's Lua formats "%d" through a 32-bit
    -- long, which stops at 2147483647.
    if v == math.floor(v) and math.abs(v) < 2 ^ 53 then return string.format("%.0f", v) end
    return string.format("%.17g", v)
  end
  if kind == "table" then return encode_table(v, seen) end
  error("json: cannot encode a " .. kind, 0)
end

function json.encode(value)
  return encode_value(value, {})
end

-- Decoding ------------------------------------------------------------------

local function fail(text, at, what)
  error(string.format("json: %s at byte %d", what, at), 0)
end

local function skip_space(text, at)
  return text:find("[^ \t\r\n]", at) or #text + 1
end

local function utf8_of(code)
  if code < 0x80 then return string.char(code) end
  if code < 0x800 then
    return string.char(0xC0 + math.floor(code / 0x40), 0x80 + code % 0x40)
  end
  if code < 0x10000 then
    return string.char(0xE0 + math.floor(code / 0x1000),
                       0x80 + math.floor(code / 0x40) % 0x40, 0x80 + code % 0x40)
  end
  return string.char(0xF0 + math.floor(code / 0x40000), 0x80 + math.floor(code / 0x1000) % 0x40,
                     0x80 + math.floor(code / 0x40) % 0x40, 0x80 + code % 0x40)
end

local simple_escapes = {
  ['"'] = '"', ['\\'] = '\\', ['/'] = '/', b = '\b', f = '\f', n = '\n', r = '\r', t = '\t',
}

local function decode_string(text, at)
  local parts = {}
  local i = at + 1
  while true do
    local stop = text:find('["\\%c]', i)
    if not stop then fail(text, at, "an unterminated string") end
    parts[#parts + 1] = text:sub(i, stop - 1)
    local c = text:sub(stop, stop)
    if c == '"' then return table.concat(parts), stop + 1 end
    if c ~= "\\" then fail(text, stop, "a control character in a string") end
    local e = text:sub(stop + 1, stop + 1)
    if simple_escapes[e] then
      parts[#parts + 1] = simple_escapes[e]
      i = stop + 2
    elseif e == "u" then
      local hex = text:match("^%x%x%x%x", stop + 2)
      if not hex then fail(text, stop, "a malformed \\u escape") end
      local code = tonumber(hex, 16)
      i = stop + 6
      if code >= 0xD800 and code <= 0xDBFF then
        local low = text:match("^\\u(%x%x%x%x)", i)
        local low_code = low and tonumber(low, 16)
        if not (low_code and low_code >= 0xDC00 and low_code <= 0xDFFF) then
          fail(text, stop, "a lone surrogate")
        end
        code = 0x10000 + (code - 0xD800) * 0x400 + (low_code - 0xDC00)
        i = i + 6
      elseif code >= 0xDC00 and code <= 0xDFFF then
        fail(text, stop, "a lone surrogate")
      end
      parts[#parts + 1] = utf8_of(code)
    else
      fail(text, stop, "an unknown escape")
    end
  end
end

local decode_value

-- The items of an array or an object, from its opening bracket at `at`:
-- item(i) decodes the item at i and returns where it ends; close is the
-- closing bracket.  Returns the position after that bracket.
local function decode_items(text, at, close, item)
  local i = skip_space(text, at + 1)
  if text:sub(i, i) == close then return i + 1 end
  while true do
    i = skip_space(text, item(i))
    local c = text:sub(i, i)
    if c == close then return i + 1 end
    if c ~= "," then fail(text, i, "',' or '" .. close .. "' expected") end
    i = skip_space(text, i + 1)
  end
end

local function decode_array(text, at)
  local result = {}
  local stop = decode_items(text, at, "]", function(i)
    local value, after = decode_value(text, i)
    result[#result + 1] = value
    return after
  end)
  return result, stop
end

local function decode_object(text, at)
  local result = {}
  local stop = decode_items(text, at, "}", function(i)
    if text:sub(i, i) ~= '"' then fail(text, i, "a key expected") end
    local key, after = decode_string(text, i)
    after = skip_space(text, after)
    if text:sub(after, after) ~= ":" then fail(text, after, "':' expected") end
    local value
    value, after = decode_value(text, skip_space(text, after + 1))
    result[key] = value
    return after
  end)
  return result, stop
end

local literals = {["true"] = true, ["false"] = false}

function decode_value(text, at)
  local c = text:sub(at, at)
  if c == "{" then return decode_object(text, at) end
  if c == "[" then return decode_array(text, at) end
  if c == '"' then return decode_string(text, at) end
  local number = text:match("^-?%d+%.?%d*[eE]?[-+]?%d*", at)
  if number and number ~= "" and number ~= "-" then
    local value = tonumber(number)
    if not value then fail(text, at, "a malformed number") end
    -- A whole number this Lua cannot hold (above 2^24 on a float Lua, the
    -- device's) would come out as another one: a uid, an id, a code.
    if number:find("^-?%d+$") and not fields.exact_integer(number) then
      fail(text, at, "a whole number this Lua cannot hold exactly")
    end
    return value, at + #number
  end
  for word, value in pairs(literals) do
    if text:sub(at, at + #word - 1) == word then return value, at + #word end
  end
  if text:sub(at, at + 3) == "null" then return json.null, at + 4 end
  fail(text, at, "a value expected")
end

function json.decode(text)
  local value, i = decode_value(text, skip_space(text, 1))
  i = skip_space(text, i)
  if i <= #text then fail(text, i, "text after the value") end
  return value
end

return json
