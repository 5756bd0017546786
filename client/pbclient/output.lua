-- Output for people (aligned columns, one record a block) and for scripts
-- (--json: one JSON object a line).  Messages about failures go to stderr
-- for people and to stdout as JSON objects with --json, so that a script
-- reading JSON lines sees them too.
--
-- Nothing is printed raw: texts from the store (a book's name, an entry's)
-- may hold control characters, which a terminal would act on, so every
-- line for people shows them escaped as JSON writes them (\u001b), and
-- malformed UTF-8 as \xNN.
local core_text = require "pbcore.text"
local json = require "pbclient.json"
local text = require "pbclient.text"

local output = {}
output.__index = output

function output.new(as_json, stdout, stderr)
  return setmetatable({json = as_json, stdout = stdout or io.stdout,
                       stderr = stderr or io.stderr}, output)
end

-- s with each of its lines made safe to show.
local function visible(s)
  return (s:gsub("[^\n]+", core_text.escape))
end

-- s without the blanks at its end, in time linear in its length.
local function without_trailing_blanks(s)
  local n = #s
  while n > 0 and s:byte(n) == 32 do n = n - 1 end
  return s:sub(1, n)
end

function output:line(s)
  self.stdout:write(visible(s), "\n")
end

-- One record: a JSON line, or for people the text that human() makes.
function output:record(value, human)
  if self.json then
    self:line(json.encode(value))
  else
    self:line(human(value))
  end
end

-- The text of a number cell.  A whole number below 10^7 in magnitude is
-- shown exactly by tostring on every interpreter (a float Lua's "%.7g"
-- included), with the same digits as core_text.number's "%.0f"; others go
-- through core_text.number.
local function number_cell(value)
  if value % 1 == 0 and value < 1e7 and value > -1e7 then return tostring(value) end
  return core_text.number(value)
end

local find, byte, type, tostring = string.find, string.byte, type, tostring
local show_as_is = "^[ -~]*$"  -- printable ASCII only: one column a byte

-- A cell as shown and its width.  Plain ASCII, numbers always, is shown
-- as it is, one column a byte; other text is escaped and counted in
-- characters.
local function cell_of(value)
  local kind = type(value)
  if kind == "string" then
    if find(value, show_as_is) then return value, #value end
    local cell = core_text.escape(value)
    return cell, text.width(cell)
  elseif value == nil then
    return "", 0
  end
  local cell = kind == "number" and number_cell(value) or tostring(value)
  return cell, #cell
end

local blanks = {}
local function blank(n)
  local s = blanks[n]
  if not s then s = string.rep(" ", n); blanks[n] = s end
  return s
end

-- Rows under a header, each column as wide as its widest cell.  columns:
-- list of {title, key}; rows: list of tables.  With --json each row is a
-- JSON line of its own (the json field of a row when it has one).
function output:table(columns, rows)
  if self.json then
    for _, row in ipairs(rows) do self:line(json.encode(row.json or row)) end
    return
  end
  -- The cells as shown, row after row in one list, with their widths
  -- (the titles first).
  local count = #columns
  local keys, cells, cell_widths, widths = {}, {}, {}, {}
  for i, column in ipairs(columns) do
    keys[i], cells[i], cell_widths[i], widths[i] = column[2], column[1], text.width(column[1]), text.width(column[1])
  end
  local at = count
  for r = 1, #rows do
    local row = rows[r]
    for i = 1, count do
      local cell, width = cell_of(row[keys[i]])
      at = at + 1
      cells[at], cell_widths[at] = cell, width
      if width > widths[i] then widths[i] = width end
    end
  end
  -- The lines go out a thousand at a time, each without the blanks its
  -- last cells would leave at its end.
  local pieces, n = {}, 0
  for r = 0, #rows do
    local base = r * count
    local last = count
    while last > 1 and cell_widths[base + last] == 0 do last = last - 1 end
    for i = 1, last - 1 do
      local at = base + i
      pieces[n + 1], pieces[n + 2] = cells[at], blank(widths[i] - cell_widths[at] + 2)
      n = n + 2
    end
    local final = cells[base + last]
    if byte(final, -1) == 32 then final = without_trailing_blanks(final) end
    pieces[n + 1], pieces[n + 2] = final, "\n"
    n = n + 2
    if r % 1000 == 999 then
      self.stdout:write(table.concat(pieces, "", 1, n))
      n = 0
    end
  end
  if n > 0 then self.stdout:write(table.concat(pieces, "", 1, n)) end
end

-- A confirmation of a change that worked.
function output:done(value, message)
  if self.json then
    value.code = 0
    self:line(json.encode(value))
  else
    self:line(message)
  end
end

-- A failed change: the code, its meaning and what to do.
function output:failure(what, code, meaning, action)
  if self.json then
    self:line(json.encode({error = what, code = code, meaning = meaning, action = action}))
  else
    self.stderr:write(visible(string.format("pbl: %s failed with result %d: %s", what, code, meaning)), "\n")
    if action ~= "" then self.stderr:write(visible("pbl: what to do: " .. action), "\n") end
  end
end

-- A message for people on stderr, or a JSON line {key = message}.
local function tell(self, key, prefix, message)
  if self.json then
    self:line(json.encode({[key] = message}))
  else
    self.stderr:write(visible(prefix .. message), "\n")
  end
end

-- A remark about something left out; the command itself went on.
function output:note(message)
  tell(self, "note", "pbl: note: ", message)
end

-- Any other problem (nothing found, bad input).
function output:problem(message)
  tell(self, "error", "pbl: ", message)
end

return output
