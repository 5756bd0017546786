-- vCards (2.1, 3.0 and 4.0) to entry tables and entry tables to vCard 3.0.
--
-- vcard.parse(text) -> entries, refusals, notes, items  (or nil and a
-- message when the text holds no vCard at all)
--   entries   the cards that hold a name, a number or an address, as entry
--             tables write_entry takes (name, numbers, emails, image)
--   refusals  {item = card number, reason = ...} for each card left out
--   notes     {item = card number, text = ...} for what a card lost
--   items     the card number of each entry
-- vcard.render(entries) -> text  (vCard 3.0, CRLF line ends, folded at 75 bytes)
--
-- What is read: FN as the name (N, as "Prefix First Middle Last Suffix",
-- when FN is missing or empty); each TEL a number, its type from the TYPE
-- values, or from the bare parameters of 2.1 (TEL;CELL;VOICE:...): cell ->
-- mobile, home, work, fax, an "X-" value -> that value; PREF (or PREF=1 in
-- 4.0) -> priority 1, PREF=n -> priority n; each EMAIL an address (work,
-- home); PHOTO given as a URI -> the image.  Inline photos (base64, data:
-- URIs) are left out with a note: an entry's image is a reference.
-- Encodings: quoted-printable (2.1, soft line breaks "=" at the end of a
-- line), with CHARSET=UTF-8 or ISO-8859-1 (or Windows-1252: pbcore.charsets);
-- in a 2.1 card, text that is not UTF-8 and names no charset is read as
-- ISO-8859-1, with a note; in 3.0 and 4.0 cards such text refuses the card.
-- What the format holds and render writes: the name (FN and N), the
-- numbers with their type and priority 1 (as PREF), the addresses with their
-- type, the image as a photo URI.  Quickdial and vanity codes, categories,
-- ring tones and intercom settings have no vCard form and are not written.
local charsets = require "pbcore.charsets"
local text = require "pbcore.text"

local vcard = {}

-- Raw lines of the text (any line ends), byte order mark dropped.
local function raw_lines(source)
  source = source:gsub("^\239\187\191", ""):gsub("\r\n", "\n"):gsub("\r", "\n")
  local lines = {}
  for line in (source .. "\n"):gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
  return lines
end

local function is_quoted_printable(line)
  local head = line:match("^([^:]*):")
  return head ~= nil and head:upper():find("QUOTED%-PRINTABLE") ~= nil
end

-- Content lines: a line that begins with a blank or a tab continues the one
-- before (folding); a quoted-printable line that ends with "=" continues on
-- the next line (a soft line break).
local function content_lines(source)
  local lines, current = {}, nil
  local list = raw_lines(source)
  local i = 1
  while i <= #list do
    local line = list[i]
    if current and line:find("^[ \t]") then
      current = current .. line:sub(2)
    else
      if current then lines[#lines + 1] = current end
      current = line
    end
    while is_quoted_printable(current) and current:sub(-1) == "=" and i < #list do
      i = i + 1
      current = current:sub(1, -2) .. list[i]
    end
    i = i + 1
  end
  if current then lines[#lines + 1] = current end
  local kept = {}
  for _, line in ipairs(lines) do
    if line:match("%S") then kept[#kept + 1] = line end
  end
  return kept
end

-- "group.NAME;P=a,b;Q="x:y":value" -> NAME (upper case), params, value.
-- params maps a lower-case parameter name to a list of lower-case values;
-- a bare parameter (2.1) counts as a TYPE, or as the ENCODING or CHARSET it
-- names.
local bare_encodings = {["quoted-printable"] = true, base64 = true, b = true, ["8bit"] = true}

local function split_line(line)
  local i, n, in_quotes = 1, #line, false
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
    if not key then
      key, values = "type", param
      if bare_encodings[param:lower()] then key = "encoding" end
    end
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

local function first(params, key)
  return params[key] and params[key][1]
end

local function decode_quoted_printable(value)
  return (value:gsub("=(%x%x)", function(hex) return string.char(tonumber(hex, 16)) end))
end

-- The value as UTF-8 text after its encoding and charset; nil and a reason
-- when it cannot be read.  note(message) records a guess: a 2.1 card (whose
-- writers often use the system's code page) that names no charset is read
-- as ISO-8859-1; 3.0 and 4.0 cards are UTF-8.
local function decoded(params, value, note, version)
  if has(params, "encoding", "quoted-printable") then value = decode_quoted_printable(value) end
  local charset = first(params, "charset")
  if charset == "iso-8859-1" or charset == "latin1" or charset == "windows-1252" then
    return charsets.legacy_to_utf8(value)
  end
  if text.is_utf8(value) then return value end
  if charset and charset ~= "utf-8" then return nil, "the charset " .. charset .. " is not read" end
  if version ~= "2.1" then return nil, "the text is not UTF-8 and names no CHARSET" end
  note("text that is not UTF-8 was read as ISO-8859-1")
  return charsets.legacy_to_utf8(value)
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

local function trim(s)
  return (s:match("^%s*(.-)%s*$"))
end

-- A type of this system's own, written as an "X-" value.
local function own_type(params)
  for _, value in ipairs(params.type or {}) do
    local own = value:match("^x%-(.+)$")
    if own then return own end
  end
end

local known_types = {fax = "fax", cell = "mobile", work = "work", home = "home"}
local function number_type(params)
  for _, wanted in ipairs({"fax", "cell", "work", "home"}) do
    if has(params, "type", wanted) then return known_types[wanted] end
  end
  return own_type(params)
end

local function email_type(params)
  if has(params, "type", "work") then return "work" end
  if has(params, "type", "home") then return "home" end
  return own_type(params)
end

local function priority(params)
  local pref = tonumber(first(params, "pref") or "")
  if pref then return math.max(1, math.min(99, math.floor(pref))) end
  if has(params, "type", "pref") then return 1 end
end

local handlers = {}

function handlers.FN(card, params, value)
  card.name = trim(unescape(value))
end

function handlers.N(card, params, value)
  local p = components(value)
  local words = {}
  for _, i in ipairs({4, 2, 3, 1, 5}) do
    if p[i] and trim(p[i]) ~= "" then words[#words + 1] = trim(p[i]) end
  end
  card.structured_name = table.concat(words, " ")
end

function handlers.TEL(card, params, value)
  local number = trim(unescape(value):gsub("^[Tt][Ee][Ll]:", ""))
  if number ~= "" then
    table.insert(card.numbers, {number = number, type = number_type(params), prio = priority(params)})
  end
end

function handlers.EMAIL(card, params, value)
  local address = trim(unescape(value))
  if address ~= "" then
    table.insert(card.emails, {email = address, type = email_type(params)})
  end
end

function handlers.PHOTO(card, params, value, note)
  local encoding = first(params, "encoding")
  local scheme = value:match("^(%a[%w+.-]*):")
  if encoding == "b" or encoding == "base64" or not scheme then
    note("an inline photo is left out (only a photo URI becomes the image)")
  elseif scheme:lower() == "data" then
    note("a photo given as a data: URI is left out (only a reference becomes the image)")
  else
    card.image = value
  end
end

local versions = {["2.1"] = true, ["3.0"] = true, ["4.0"] = true}

local function finish(card, entries, refuse)
  if card.skip then return refuse(card.skip) end
  local name = card.name
  if not name or name == "" then name = card.structured_name end
  if name == "" then name = nil end
  if not name and #card.numbers == 0 and #card.emails == 0 then
    return refuse("no name, number or address")
  end
  entries[#entries + 1] = {name = name, numbers = card.numbers, emails = card.emails, image = card.image}
  return true
end

function vcard.parse(source)
  local entries, refusals, notes, items = {}, {}, {}, {}
  local card, number = nil, 0
  local function note(message) notes[#notes + 1] = {item = number, text = message} end
  local function refuse(reason) refusals[#refusals + 1] = {item = number, reason = reason} end
  for _, line in ipairs(content_lines(source)) do
    local name, params, value = split_line(line)
    if not name then
      if card then note("a line without ':' is left out") end
    elseif name == "BEGIN" and trim(value):upper() == "VCARD" then
      if card then
        refuse("no END:VCARD before the next card")
      end
      number = number + 1
      card = {numbers = {}, emails = {}}
    elseif card and name == "END" and trim(value):upper() == "VCARD" then
      if finish(card, entries, refuse) then items[#entries] = number end
      card = nil
    elseif card and name == "VERSION" then
      card.version = trim(value)
      if not versions[card.version] then
        card.skip = "version " .. value .. " is not read (2.1, 3.0 and 4.0 are)"
      end
    elseif card and handlers[name] then
      local readable, why = decoded(params, value, note, card.version)
      if readable then
        handlers[name](card, params, readable, note)
      else
        card.skip = card.skip or (name .. ": " .. why)
      end
    end
  end
  if number == 0 then return nil, "no BEGIN:VCARD in the text" end
  if card then refuse("no END:VCARD") end
  return entries, refusals, notes, items
end

-- Writing ----------------------------------------------------------------

local function escape(value)
  return (value:gsub("[\\,;\n]", {["\\"] = "\\\\", [","] = "\\,", [";"] = "\\;", ["\n"] = "\\n"}))
end

-- Folds a content line at 75 bytes, never inside a UTF-8 sequence.
local function fold(line)
  if #line <= 75 then return line end
  local parts, start, limit = {}, 1, 75
  while #line - start + 1 > limit do
    local stop = start + limit - 1
    while stop > start and line:byte(stop + 1) and line:byte(stop + 1) >= 0x80 and line:byte(stop + 1) < 0xC0 do
      stop = stop - 1
    end
    parts[#parts + 1] = line:sub(start, stop)
    start, limit = stop + 1, 74
  end
  parts[#parts + 1] = line:sub(start)
  return table.concat(parts, "\r\n ")
end

local written_types = {mobile = "CELL", home = "HOME", work = "WORK", fax = "FAX"}

-- The TYPE values of a record's type: a known one, else "X-" and the
-- type when it is a single word.
local function type_values(types, kind, known)
  kind = kind and kind:lower()
  if kind and known[kind] then
    types[#types + 1] = known[kind]
  elseif kind and kind:match("^[%w-]+$") then
    types[#types + 1] = "X-" .. kind:upper()
  end
  return types
end

local email_types = {work = "WORK", home = "HOME"}

local function type_param(types)
  if #types == 0 then return "" end
  return ";TYPE=" .. table.concat(types, ",")
end

local function tel_params(record)
  local types = type_values({}, record.type, written_types)
  if record.prio == 1 then types[#types + 1] = "PREF" end
  return type_param(types)
end

-- The name split for N: the last word is the family name.
local function family_and_given(name)
  local given, family = name:match("^(.-)%s+(%S+)$")
  if not given then return name, "" end
  return family, given
end

function vcard.render(entries)
  local out = {}
  local function add(line) out[#out + 1] = fold(line) end
  for _, entry in ipairs(entries) do
    add("BEGIN:VCARD")
    add("VERSION:3.0")
    local name = entry.name or ""
    local family, given = family_and_given(name)
    add("FN:" .. escape(name))
    add("N:" .. escape(family) .. ";" .. escape(given) .. ";;;")
    for _, record in ipairs(entry.numbers or {}) do
      add("TEL" .. tel_params(record) .. ":" .. escape(record.number or ""))
    end
    for _, record in ipairs(entry.emails or {}) do
      add("EMAIL" .. type_param(type_values({"INTERNET"}, record.type, email_types)) .. ":" ..
          escape(record.email or ""))
    end
    if entry.image and entry.image ~= "" then add("PHOTO;VALUE=uri:" .. entry.image) end
    add("END:VCARD")
  end
  if #out == 0 then return "" end
  return table.concat(out, "\r\n") .. "\r\n"
end

return vcard
