-- Checks of form and query values.  Each check returns the value, or nil
-- and a message that says what is wrong and what to enter instead.
local M = {}

-- True when the bytes are well-formed UTF-8 (no overlong forms, no
-- surrogates, nothing above U+10FFFF).
function M.is_utf8(text)
  local i, n = 1, #text
  while i <= n do
    local c = text:byte(i)
    local extra, low, high
    if c < 0x80 then extra = 0
    elseif c >= 0xC2 and c <= 0xDF then extra = 1
    elseif c == 0xE0 then extra, low = 2, 0xA0
    elseif c == 0xED then extra, high = 2, 0x9F
    elseif c >= 0xE1 and c <= 0xEF then extra = 2
    elseif c == 0xF0 then extra, low = 3, 0x90
    elseif c >= 0xF1 and c <= 0xF3 then extra = 3
    elseif c == 0xF4 then extra, high = 3, 0x8F
    else return false end
    for k = 1, extra do
      local b = text:byte(i + k)
      if not b then return false end
      local lo, hi = 0x80, 0xBF
      if k == 1 then lo, hi = low or lo, high or hi end
      if b < lo or b > hi then return false end
    end
    i = i + extra + 1
  end
  return true
end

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
  if value:find("[%z\1-\31\127]") then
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
