-- Text helpers: UTF-8 validation (the store refuses entry documents with
-- malformed UTF-8, so the client checks its input first) and the display
-- width used to align columns.
local core_text = require "pbcore.text"

local text = {}

-- True when s is well-formed UTF-8 (the core's check).
text.is_utf8 = core_text.is_utf8

-- The number of characters (code points) of a UTF-8 text.
function text.width(s)
  if not s:find("[\128-\255]") then return #s end
  local _, continuation = s:gsub("[\128-\191]", "")
  return #s - continuation
end

-- s padded with blanks to the given display width.
function text.pad(s, width)
  return s .. string.rep(" ", width - text.width(s))
end

return text
