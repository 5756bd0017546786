-- Text helpers: UTF-8 validation (the store refuses entry documents with
-- malformed UTF-8, so the client checks its input first) and the display
-- width used to align columns.
local text = {}

-- True when s is well-formed UTF-8 without overlong forms or surrogates.
function text.is_utf8(s)
  local i, n = 1, #s
  while i <= n do
    local c = s:byte(i)
    local length, low, high
    if c < 0x80 then
      length = 1
    elseif c >= 0xC2 and c <= 0xDF then
      length = 2
    elseif c >= 0xE0 and c <= 0xEF then
      length = 3
      low = (c == 0xE0) and 0xA0 or 0x80
      high = (c == 0xED) and 0x9F or 0xBF
    elseif c >= 0xF0 and c <= 0xF4 then
      length = 4
      low = (c == 0xF0) and 0x90 or 0x80
      high = (c == 0xF4) and 0x8F or 0xBF
    else
      return false
    end
    for k = 1, length - 1 do
      local b = s:byte(i + k)
      if not b then return false end
      local lo, hi = 0x80, 0xBF
      if k == 1 and low then lo, hi = low, high end
      if b < lo or b > hi then return false end
    end
    i = i + length
  end
  return true
end

-- The number of characters (code points) of a UTF-8 text.
function text.width(s)
  local _, continuation = s:gsub("[\128-\191]", "")
  return #s - continuation
end

-- s padded with blanks to the given display width.
function text.pad(s, width)
  return s .. string.rep(" ", width - text.width(s))
end

-- Compares two names as the module sorts them: ASCII letters without
-- regard to case, every other byte by its value.
function text.name_less(a, b)
  return a:lower() < b:lower()
end

return text
