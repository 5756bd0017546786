-- Checks of form and query values.  Each check returns the value, or nil
-- and a message that says what is wrong and what to enter instead.
local core_text = require "pbcore.text"

local M = {}

-- True when the bytes are well-formed UTF-8 (the core's check).
M.is_utf8 = core_text.is_utf8

-- A text field: surrounding blanks removed; valid UTF-8 without control
-- characters (the store's documents cannot hold them); at most max bytes.
function M.text(value, label, max, required)
  value = (value or ""):match("^%s*(.-)%s*$")
  if required and value == "" then
    return nil, label .. " is empty: enter " .. label:lower() .. "."
  end
  if not M.is_utf8(value) then
    return nil, label .. " is not valid UTF-8 text: enter it again."
  end
  if core_text.control_at(value) then
    return nil, label .. " contains control characters (such as a tab or a line break): remove them."
  end
  if #value > max then
    return nil, string.format("%s is too long (%d bytes): shorten it to %d bytes.", label, #value, max)
  end
  return value
end

-- A whole decimal number from min to max (blanks around it are allowed).
function M.integer(value, label, min, max)
  local digits = (value or ""):match("^%s*([-+]?%d+)%s*$")
  local number = digits and #digits <= 12 and tonumber(digits)
  if not number then
    return nil, string.format("%s %q is not a number: enter a whole number from %d to %d.",
                              label, value or "", min, max)
  end
  if number < min or number > max then
    return nil, string.format("%s %s is out of range: enter a whole number from %d to %d.",
                              label, digits, min, max)
  end
  return number
end

-- An optional whole number: nil for an empty field, else as integer().
function M.optional_integer(value, label, min, max)
  if value == nil or value:match("^%s*$") then return nil end
  return M.integer(value, label, min, max)
end

-- Book ids, unique ids and sub-element ids as the store has them.
M.BOOK_MAX = 255
M.UID_MIN, M.UID_MAX = -2147483648, 4294967295

function M.book(value)
  return M.integer(value, "The book id", 0, M.BOOK_MAX)
end

function M.uid(value)
  return M.integer(value, "The unique id", M.UID_MIN, M.UID_MAX)
end

return M
