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

-- Rows under a header, each column as wide as its widest cell.  columns:
-- list of {title, key}; rows: list of tables.  With --json each row is a
-- JSON line of its own (the json field of a row when it has one).
function output:table(columns, rows)
  if self.json then
    for _, row in ipairs(rows) do self:line(json.encode(row.json or row)) end
    return
  end
  -- The cells as shown, with their widths.
  local titles, widths, lines = {}, {}, {}
  for i, column in ipairs(columns) do
    titles[i] = column[1]
    widths[i] = text.width(column[1])
  end
  local shown = {}
  for r, row in ipairs(rows) do
    local cells, cell_widths = {}, {}
    for i, column in ipairs(columns) do
      local value = row[column[2]]
      local cell = core_text.escape(value == nil and "" or tostring(value))
      local width = text.width(cell)
      cells[i], cell_widths[i] = cell, width
      if width > widths[i] then widths[i] = width end
    end
    shown[r] = {cells, cell_widths}
  end
  local function line_of(cells, cell_widths)
    local padded = {}
    for i, cell in ipairs(cells) do
      padded[i] = i < #cells and (cell .. string.rep(" ", widths[i] - cell_widths[i])) or cell
    end
    return without_trailing_blanks(table.concat(padded, "  "))
  end
  local title_widths = {}
  for i, title in ipairs(titles) do title_widths[i] = text.width(title) end
  lines[1] = line_of(titles, title_widths)
  for r, cells in ipairs(shown) do lines[r + 1] = line_of(cells[1], cells[2]) end
  lines[#lines + 1] = ""
  self.stdout:write(table.concat(lines, "\n"))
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

-- A remark about something left out; the command itself went on.
function output:note(message)
  if self.json then
    self:line(json.encode({note = message}))
  else
    self.stderr:write(visible("pbl: note: " .. message), "\n")
  end
end

-- Any other problem (nothing found, bad input).
function output:problem(message)
  if self.json then
    self:line(json.encode({error = message}))
  else
    self.stderr:write(visible("pbl: " .. message), "\n")
  end
end

return output
