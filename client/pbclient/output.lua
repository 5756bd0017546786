-- Output for people (aligned columns, one record a block) and for scripts
-- (--json: one JSON object a line).  Messages about failures go to stderr
-- for people and to stdout as JSON objects with --json, so that a script
-- reading JSON lines sees them too.
local json = require "pbclient.json"
local text = require "pbclient.text"

local output = {}
output.__index = output

function output.new(as_json, stdout, stderr)
  return setmetatable({json = as_json, stdout = stdout or io.stdout,
                       stderr = stderr or io.stderr}, output)
end

function output:line(s)
  self.stdout:write(s, "\n")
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
  local widths = {}
  for i, column in ipairs(columns) do
    widths[i] = text.width(column[1])
    for _, row in ipairs(rows) do
      local cell = tostring(row[column[2]] == nil and "" or row[column[2]])
      if text.width(cell) > widths[i] then widths[i] = text.width(cell) end
    end
  end
  local function line_of(cells)
    local padded = {}
    for i, cell in ipairs(cells) do
      padded[i] = i < #cells and text.pad(cell, widths[i]) or cell
    end
    return (table.concat(padded, "  "):gsub("%s+$", ""))
  end
  local titles = {}
  for i, column in ipairs(columns) do titles[i] = column[1] end
  self:line(line_of(titles))
  for _, row in ipairs(rows) do
    local cells = {}
    for i, column in ipairs(columns) do
      local value = row[column[2]]
      cells[i] = value == nil and "" or tostring(value)
    end
    self:line(line_of(cells))
  end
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
    self.stderr:write(string.format("pbl: %s failed with result %d: %s\n", what, code, meaning))
    if action ~= "" then self.stderr:write("pbl: what to do: " .. action .. "\n") end
  end
end

-- A remark about something left out; the command itself went on.
function output:note(message)
  if self.json then
    self:line(json.encode({note = message}))
  else
    self.stderr:write("pbl: note: " .. message .. "\n")
  end
end

-- Any other problem (nothing found, bad input).
function output:problem(message)
  if self.json then
    self:line(json.encode({error = message}))
  else
    self.stderr:write("pbl: " .. message .. "\n")
  end
end

return output
