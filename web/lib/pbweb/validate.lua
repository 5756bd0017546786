-- Checks of form and query values with the core's rules.  Each check
-- returns the value, or nil and a message that says what is wrong and
-- what to enter instead.
local fields = require "pbcore.fields"

local M = {}

-- A text field of a kind of pbcore.fields (its length, its shape), or of
-- at most kind bytes when kind is a number: surrounding blanks removed,
-- then the core's text rules (well-formed UTF-8, no control characters).
function M.text(value, label, kind, required)
  value = (value or ""):match("^%s*(.-)%s*$")
  if required and value == "" then
    return nil, label .. " is empty: enter " .. label:lower() .. "."
  end
  local problem = fields.text_problem(value, kind, label)
  if problem then return nil, problem .. "." end
  return value
end

-- A whole decimal number in a range: the name of one of the core's
-- ranges, or {lowest, highest} for a value of the page's own (blanks
-- around the number are allowed).
function M.integer(value, label, range)
  local bounds = fields.RANGES[range] or { range[1], range[2] + 1 }
  local number = fields.parse_integer(value)
  if not number then
    return nil, string.format("%s %q is not a number: enter a whole number %s.",
                              label, value or "", fields.range_text(bounds))
  end
  if not fields.in_range(number, bounds) then
    return nil, string.format("%s %.0f is out of range: enter a whole number %s.",
                              label, number, fields.range_text(bounds))
  end
  return number
end

-- An optional whole number: nil for an empty field, else as integer().
function M.optional_integer(value, label, range)
  if value == nil or value:match("^%s*$") then return nil end
  return M.integer(value, label, range)
end

function M.book(value)
  return M.integer(value, "The book id", "book")
end

function M.uid(value)
  return M.integer(value, "The unique id", "uid")
end

return M
