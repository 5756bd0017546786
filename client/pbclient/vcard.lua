-- Reading vCard 3.0 and 4.0 files into entry tables: FN (or N) becomes the
-- name, each TEL a number (cell, home, work, fax as its type, PREF as its
-- priority), each EMAIL an address, a PHOTO given as a URI the image.
-- Inline photos (base64 or data: URIs) are left out: an entry's image is
-- a reference.  vCards are UTF-8; other text is refused.
local text = require "pbclient.text"

local vcard = {}

-- Content lines, unfolded: a line break followed by a blank or a tab
-- continues the line before.
local function content_lines(source)
  source = source:gsub("^\239\187\191", ""):gsub("\r\n", "\n"):gsub("\r", "\n")
  source = source:gsub("\n[ \t]", "")
  local lines = {}
  for line in (source .. "\n"):gmatch("([^\n]*)\n") do
    if line:match("%S") then lines[#lines + 1] = line end
  end
  return lines
end

-- "group.NAME;P=a,b;Q="x:y":value" -> NAME (upper case), params, value.
-- params maps a lower-case parameter name to a list of lower-case values;
-- a bare parameter (TYPE shorthand of older cards) counts as a TYPE.
local function split_line(line)
  local i, n = 1, #line
  local in_quotes = false
  while i <= n do
    local c = line:sub(i, i)
    if c == '"' then in_quotes = not in_quotes
    elseif c == ":" and not in_quotes then break end
    i = i + 1
  end
  if i > n then return nil end
  local head, value = line:sub(1, i - 1), line:sub(i + 1)
  local name, rest = head:match("^([^;]+)(.*)$")
  if not name then return nil end
  name = name:gsub("^.*%.", ""):upper()
  local params = {}
  for param in rest:gmatch(";([^;]+)") do
    local key, values = param:match("^([^=]+)=(.*)$")
    if not key then key, values = "type", param end
    key = key:lower()
    params[key] = params[key] or {}
    for item in values:gsub('"', ""):gmatch("[^,]+") do
      table.insert(params[key], item:lower())
    end
  end
  return name, params, value
end

local function has(params, key, wanted)
  for _, value in ipairs(params[key] or {}) do
    if value == wanted then return true end
  end
  return false
end

local function unescape(value)
  return (value:gsub("\\(.)", function(c)
    if c == "n" or c == "N" then return " " end
    return c
  end))
end

-- Splits a structured value at unescaped semicolons.
local function components(value)
  local parts, current, i = {}, {}, 1
  while i <= #value do
    local c = value:sub(i, i)
    if c == "\\" then
      current[#current + 1] = value:sub(i, i + 1)
      i = i + 1
    elseif c == ";" then
      parts[#parts + 1] = unescape(table.concat(current))
      current = {}
    else
      current[#current + 1] = c
    end
    i = i + 1
  end
  parts[#parts + 1] = unescape(table.concat(current))
  return parts
end

local function number_type(params)
  if has(params, "type", "fax") then return "fax" end
  if has(params, "type", "cell") then return "mobile" end
  if has(params, "type", "work") then return "work" end
  if has(params, "type", "home") then return "home" end
end

local function priority(params)
  local pref = params.pref and tonumber(params.pref[1])
  if pref then return math.max(1, math.min(99, math.floor(pref))) end
  if has(params, "type", "pref") then return 1 end
end

local handlers = {}

function handlers.FN(card, params, value)
  card.name = unescape(value)
end

function handlers.N(card, params, value)
  local parts = components(value)
  card.structured_name = table.concat({parts[2] or "", parts[1] or ""}, " "):match("^%s*(.-)%s*$")
end

function handlers.TEL(card, params, value)
  local number = value:gsub("^[Tt][Ee][Ll]:", ""):match("^%s*(.-)%s*$")
  if number ~= "" then
    table.insert(card.numbers, {number = number, type = number_type(params), prio = priority(params)})
  end
end

function handlers.EMAIL(card, params, value)
  local address = value:match("^%s*(.-)%s*$")
  if address ~= "" then
    local kind = has(params, "type", "work") and "work" or has(params, "type", "home") and "home" or nil
    table.insert(card.emails, {email = address, type = kind})
  end
end

function handlers.PHOTO(card, params, value, note)
  local encoding = params.encoding and params.encoding[1]
  local scheme = value:match("^(%a[%w+.-]*):")
  if encoding == "b" or encoding == "base64" or not scheme then
    note("an inline photo is left out (only a photo URI becomes the image)")
  elseif scheme:lower() == "data" then
    note("a photo given as a data: URI is left out (only a reference becomes the image)")
  else
    card.image = value
  end
end

-- Parses the text of a vCard file.  Returns the list of entry tables and a
-- list of notes about what was left out, or nil and a message when the
-- text is not a vCard file at all.
function vcard.parse(source)
  if not text.is_utf8(source) then return nil, "the file is not UTF-8" end
  local cards, notes = {}, {}
  local card, number = nil, 0
  local function note(message) notes[#notes + 1] = string.format("card %d: %s", number, message) end
  for _, line in ipairs(content_lines(source)) do
    local name, params, value = split_line(line)
    if not name then
      if card then note("a line without ':' is left out") end
    elseif name == "BEGIN" and value:upper() == "VCARD" then
      number = number + 1
      card = {numbers = {}, emails = {}}
    elseif card and name == "END" and value:upper() == "VCARD" then
      if card.skip then
        note(card.skip)
      else
        local entry = {name = card.name or card.structured_name, numbers = card.numbers,
                       emails = card.emails, image = card.image}
        if entry.name == "" then entry.name = nil end
        if not entry.name and #entry.numbers == 0 and #entry.emails == 0 then
          note("no name, number or address: left out")
        else
          cards[#cards + 1] = entry
        end
      end
      card = nil
    elseif card and name == "VERSION" then
      if value ~= "3.0" and value ~= "4.0" then
        card.skip = "version " .. value .. " is left out (3.0 and 4.0 are read)"
      end
    elseif card and handlers[name] then
      handlers[name](card, params, value, note)
    end
  end
  if number == 0 then return nil, "no BEGIN:VCARD in the file" end
  if card then note("no END:VCARD: left out") end
  return cards, notes
end

return vcard
