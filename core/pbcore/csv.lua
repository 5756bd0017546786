-- Contacts as CSV: Google Contacts and Outlook files to entry tables, and
-- entry tables to a Google Contacts file.
--
-- csv.parse(text) -> entries, refusals, notes, items  (or nil and a message
-- when the text is no contacts CSV: no header row with a name or a phone
-- column)
--   entries, refusals ({item = row number, reason}), notes ({item, text})
--   and items as pbcore.vcard gives them; row 1 is the first row after the
--   header.
-- csv.render(entries) -> text  (Google Contacts columns, CRLF line ends)
--
-- The text: RFC 4180 records (quoted fields with "" for a quote, line
-- breaks inside quotes, CRLF or LF line ends), a byte order mark dropped,
-- ";" as the separator when the header row holds more of them than of ",".
-- Text that is not UTF-8 is read as ISO-8859-1, with Windows-1252's
-- characters at 0x80 to 0x9F (pbcore.charsets), with a note.
-- Columns, without regard to case:
--   Name; else First Name / Given Name, Middle Name / Additional Name,
--   Last Name / Family Name joined; else Company / Organization 1 - Name
--   Phone N - Value with Phone N - Type (or - Label): several numbers in one
--   cell are separated by " ::: "; the type: mobile (Mobile, Cell), home,
--   work, fax (any label holding "fax"), other labels as they are written
--   Business Phone (2), Home Phone (2), Mobile Phone, Business Fax, Home
--   Fax, Other Phone, Primary Phone, Car Phone, Pager: Outlook's numbers,
--   typed work, home, mobile, fax, fax, -, -, -, -
--   E-mail N - Value with E-mail N - Type (or - Label); E-mail Address,
--   E-mail 2 Address, E-mail 3 Address
-- A row with no name, number or address is refused.
local charsets = require "pbcore.charsets"
local text = require "pbcore.text"

local csv = {}

-- The records of a CSV text: a list of lists of fields.
function csv.records(source, separator)
  local rows, row, field = {}, {}, {}
  local i, n, quoted = 1, #source, false
  local function end_field()
    row[#row + 1] = table.concat(field)
    field = {}
  end
  local function end_row()
    end_field()
    rows[#rows + 1] = row
    row = {}
  end
  while i <= n do
    local c = source:sub(i, i)
    if quoted then
      if c == '"' then
        if source:sub(i + 1, i + 1) == '"' then field[#field + 1] = '"'; i = i + 1 else quoted = false end
      else
        field[#field + 1] = c
      end
    elseif c == '"' then
      quoted = true
    elseif c == separator then
      end_field()
    elseif c == "\r" and source:sub(i + 1, i + 1) == "\n" then
      end_row(); i = i + 1
    elseif c == "\n" or c == "\r" then
      end_row()
    else
      field[#field + 1] = c
    end
    i = i + 1
  end
  if #field > 0 or #row > 0 then end_row() end
  return rows
end

local function separator_of(source)
  local header = source:match("^[^\r\n]*")
  local _, commas = header:gsub(",", "")
  local _, semicolons = header:gsub(";", "")
  return semicolons > commas and ";" or ","
end

local function trim(s)
  return (s:match("^%s*(.-)%s*$"))
end

local function label_type(label)
  label = trim(label):gsub("^%*%s*", ""):lower()
  if label == "" then return nil end
  if label:find("fax") then return "fax" end
  if label:find("mobile") or label:find("cell") then return "mobile" end
  if label == "home" or label == "work" then return label end
  return label
end

local outlook_numbers = {
  ["business phone"] = "work", ["business phone 2"] = "work", ["home phone"] = "home",
  ["home phone 2"] = "home", ["mobile phone"] = "mobile", ["business fax"] = "fax", ["home fax"] = "fax",
  ["other phone"] = false, ["primary phone"] = false, ["car phone"] = false, ["pager"] = false,
  ["company main phone"] = "work",
}
local outlook_emails = {["e-mail address"] = true, ["e-mail 2 address"] = true, ["e-mail 3 address"] = true}
local given_names = {["first name"] = 1, ["given name"] = 1, ["middle name"] = 2, ["additional name"] = 2,
                     ["last name"] = 3, ["family name"] = 3}
local companies = {["company"] = true, ["organization 1 - name"] = true, ["organization name"] = true}

-- What each column of the header means: a list of readers by column.
local function columns_of(header)
  local plan = {numbers = {}, emails = {}, name_parts = {}}
  local labels = {}
  for i, title in ipairs(header) do labels[trim(title):lower()] = i end
  for i, title in ipairs(header) do
    local t = trim(title):lower()
    local phone = t:match("^phone (%d+) %- value$")
    local mail = t:match("^e%-mail (%d+) %- value$")
    if t == "name" then plan.name = i
    elseif given_names[t] then plan.name_parts[#plan.name_parts + 1] = {i, given_names[t]}
    elseif companies[t] then plan.company = plan.company or i
    elseif phone then
      plan.numbers[#plan.numbers + 1] = {value = i, label = labels["phone " .. phone .. " - type"] or
                                                            labels["phone " .. phone .. " - label"]}
    elseif mail then
      plan.emails[#plan.emails + 1] = {value = i, label = labels["e-mail " .. mail .. " - type"] or
                                                           labels["e-mail " .. mail .. " - label"]}
    elseif outlook_numbers[t] ~= nil then
      plan.numbers[#plan.numbers + 1] = {value = i, fixed = outlook_numbers[t] or nil}
    elseif outlook_emails[t] then
      plan.emails[#plan.emails + 1] = {value = i}
    end
  end
  table.sort(plan.name_parts, function(a, b) return a[2] < b[2] end)
  if not plan.name and #plan.name_parts == 0 and #plan.numbers == 0 then return nil end
  return plan
end

-- The values of a cell: " ::: " separates several.
local function values(cell)
  local list = {}
  for item in ((cell or "") .. " ::: "):gmatch("(.-) ::: ") do
    item = trim(item)
    if item ~= "" then list[#list + 1] = item end
  end
  return list
end

local function name_of(row, plan)
  if plan.name and trim(row[plan.name] or "") ~= "" then return trim(row[plan.name]) end
  local words = {}
  for _, part in ipairs(plan.name_parts) do
    local word = trim(row[part[1]] or "")
    if word ~= "" then words[#words + 1] = word end
  end
  if #words > 0 then return table.concat(words, " ") end
  if plan.company and trim(row[plan.company] or "") ~= "" then return trim(row[plan.company]) end
end

local function entry_of(row, plan)
  local entry = {name = name_of(row, plan), numbers = {}, emails = {}}
  for _, column in ipairs(plan.numbers) do
    local kind = column.fixed or (column.label and label_type(row[column.label] or ""))
    for _, number in ipairs(values(row[column.value])) do
      entry.numbers[#entry.numbers + 1] = {number = number, type = kind}
    end
  end
  for _, column in ipairs(plan.emails) do
    local kind = column.label and label_type(row[column.label] or "")
    for _, address in ipairs(values(row[column.value])) do
      entry.emails[#entry.emails + 1] = {email = address, type = kind}
    end
  end
  return entry
end

function csv.parse(source)
  local notes = {}
  source = source:gsub("^\239\187\191", "")
  if not text.is_utf8(source) then
    source = charsets.legacy_to_utf8(source)
    notes[#notes + 1] = {item = 0, text = "the text is not UTF-8: it was read as ISO-8859-1"}
  end
  local rows = csv.records(source, separator_of(source))
  local plan = rows[1] and columns_of(rows[1])
  if not plan then return nil, "no header row with a name or a phone column (Google or Outlook CSV)" end
  local entries, refusals, items = {}, {}, {}
  for r = 2, #rows do
    local row = rows[r]
    local blank = true
    for _, cell in ipairs(row) do
      if trim(cell) ~= "" then blank = false end
    end
    if not blank then
      local entry = entry_of(row, plan)
      if not entry.name and #entry.numbers == 0 and #entry.emails == 0 then
        refusals[#refusals + 1] = {item = r - 1, reason = "no name, number or address"}
      else
        entries[#entries + 1] = entry
        items[#entries] = r - 1
      end
    end
  end
  return entries, refusals, notes, items
end

-- Writing ----------------------------------------------------------------

local function quote(field)
  field = field or ""
  if field:find('[",\r\n]') or field:find("^%s") or field:find("%s$") then
    return '"' .. field:gsub('"', '""') .. '"'
  end
  return field
end

local labels = {mobile = "Mobile", home = "Home", work = "Work", fax = "Fax"}
local function label_of(kind)
  if not kind then return "" end
  return labels[kind:lower()] or kind
end

function csv.render(entries)
  local phones, mails = 0, 0
  for _, entry in ipairs(entries) do
    phones = math.max(phones, #(entry.numbers or {}))
    mails = math.max(mails, #(entry.emails or {}))
  end
  local header = {"Name"}
  for i = 1, phones do
    header[#header + 1] = "Phone " .. i .. " - Type"
    header[#header + 1] = "Phone " .. i .. " - Value"
  end
  for i = 1, mails do
    header[#header + 1] = "E-mail " .. i .. " - Type"
    header[#header + 1] = "E-mail " .. i .. " - Value"
  end
  local lines = {table.concat(header, ",")}
  for _, entry in ipairs(entries) do
    local row = {quote(entry.name)}
    for i = 1, phones do
      local record = (entry.numbers or {})[i] or {}
      row[#row + 1] = quote(label_of(record.type))
      row[#row + 1] = quote(record.number)
    end
    for i = 1, mails do
      local record = (entry.emails or {})[i] or {}
      row[#row + 1] = quote(label_of(record.type))
      row[#row + 1] = quote(record.email)
    end
    lines[#lines + 1] = table.concat(row, ",")
  end
  return table.concat(lines, "\r\n") .. "\r\n"
end

return csv
