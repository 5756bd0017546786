-- Checks of the texts that go into the store: well-formed UTF-8, and no
-- control character.  The store's entry documents cannot hold control
-- characters (the XML loader refuses them on the next read) and a Lua
-- string is cut at its first NUL on its way into the store; book names
-- can hold them, but every tool that prints a book name would then hand
-- them to a terminal.  So the core refuses them in every text it writes,
-- and U+FEFF too, which the XML library drops wherever it stands.
local text = {}

-- The position of the first byte of a malformed sequence (an overlong
-- form, a surrogate, a value above U+10FFFF, a cut sequence) from byte
-- from (default 1) on, or nil when the rest of s is well-formed UTF-8.
function text.utf8_fault(s, from)
  local i, n = from or 1, #s
  while i <= n do
    local c = s:byte(i)
    local extra, low, high
    if c < 0x80 then extra = 0
    elseif c >= 0xC2 and c <= 0xDF then extra = 1
    elseif c == 0xE0 then extra, low = 2, 0xA0
    elseif c == 0xED then extra, high = 2, 0x9F
    elseif c >= 0xE1 and c <= 0xEF then extra = 2
    elseif c == 0xF0 then extra, low = 3, 0x90
    elseif c >= 0xF1 and c <= 0xF3 then extra = 3
    elseif c == 0xF4 then extra, high = 3, 0x8F
    else return i end
    for k = 1, extra do
      local b = s:byte(i + k)
      local lo, hi = 0x80, 0xBF
      if k == 1 then lo, hi = low or lo, high or hi end
      if not b or b < lo or b > hi then return i end
    end
    i = i + extra + 1
  end
  return nil
end

function text.is_utf8(s)
  return text.utf8_fault(s) == nil
end

-- The position of the first control character of a UTF-8 text: C0
-- (NUL to U+001F), DEL, or C1 (U+0080 to U+009F, which some terminals
-- take as escape sequences), or nil.
function text.control_at(s)
  local c0 = s:find("[%z\1-\31\127]")
  local c1 = s:find("\194[\128-\159]")
  if c0 and c1 then return math.min(c0, c1) end
  return c0 or c1
end

-- nil when s may be written; else a message about the input: what is
-- wrong and where.  what names the text ("the name", "numbers[2].type").
function text.problem(s, what)
  if type(s) ~= "string" then return what .. " is not a text" end
  local bad = text.utf8_fault(s)
  if bad then return string.format("%s is not UTF-8 (a malformed sequence at byte %d)", what, bad) end
  local control = text.control_at(s)
  if control then
    local code = s:byte(control)
    if code == 0xC2 then code = s:byte(control + 1) end
    return string.format("%s contains the control character U+%04X at byte %d; remove it", what,
                         code, control)
  end
  local mark = s:find("\239\187\191", 1, true)
  if mark then
    return string.format("%s contains U+FEFF (a byte order mark) at byte %d, which the store drops; remove it",
                         what, mark)
  end
  return nil
end

-- s with every control character written as a \u escape (as JSON writes
-- it) and every byte of malformed UTF-8 as \xNN, so that a text from the
-- store can be shown on a terminal without acting on it.  Well-formed
-- text without control characters comes back unchanged.
local function unicode_escape(c)
  return string.format("\\u%04x", c:byte())
end

function text.escape(s)
  if not s:find("[%z\1-\31\127-\255]") then return s end
  if not text.control_at(s) and text.is_utf8(s) then return s end
  local parts, i = {}, 1
  while true do
    local stop = text.utf8_fault(s, i)
    local good = s:sub(i, stop and stop - 1)
    parts[#parts + 1] = (good:gsub("[%z\1-\31\127]", unicode_escape)
                             :gsub("\194([\128-\159])", unicode_escape))
    if not stop then break end
    parts[#parts + 1] = string.format("\\x%02x", s:byte(stop))
    i = stop + 1
  end
  return table.concat(parts)
end

-- The decimal text of a number: every digit of a whole number, where
-- tostring gives only seven significant ones on a float Lua (the device's:
-- tostring(1700000000) is "1.7e+09" there, the same for every time within
-- 1000 seconds of it).  Other numbers as tostring writes them.
function text.number(value)
  if value == math.floor(value) and math.abs(value) < 2 ^ 63 then return string.format("%.0f", value) end
  return tostring(value)
end

return text
