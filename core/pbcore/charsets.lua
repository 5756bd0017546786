-- Text in the 8-bit code pages that older programs write, as UTF-8.
-- ISO-8859-1 has only control codes at 0x80 to 0x9F; there Windows-1252,
-- the code page Windows programs write as "ANSI", has the curly quotes,
-- dashes, the euro sign and a few letters, so those bytes are read as
-- Windows-1252 (the five it leaves unset stay the control codes, which
-- the entry check then refuses).  Every other byte is ISO-8859-1.
local charsets = {}

local windows_1252 = {
  [0x80] = 0x20AC, [0x82] = 0x201A, [0x83] = 0x0192, [0x84] = 0x201E, [0x85] = 0x2026, [0x86] = 0x2020,
  [0x87] = 0x2021, [0x88] = 0x02C6, [0x89] = 0x2030, [0x8A] = 0x0160, [0x8B] = 0x2039, [0x8C] = 0x0152,
  [0x8E] = 0x017D, [0x91] = 0x2018, [0x92] = 0x2019, [0x93] = 0x201C, [0x94] = 0x201D, [0x95] = 0x2022,
  [0x96] = 0x2013, [0x97] = 0x2014, [0x98] = 0x02DC, [0x99] = 0x2122, [0x9A] = 0x0161, [0x9B] = 0x203A,
  [0x9C] = 0x0153, [0x9E] = 0x017E, [0x9F] = 0x0178,
}

local function utf8_of(code)
  if code < 0x800 then
    return string.char(0xC0 + math.floor(code / 64), 0x80 + code % 64)
  end
  return string.char(0xE0 + math.floor(code / 4096), 0x80 + math.floor(code / 64) % 64, 0x80 + code % 64)
end

local as_utf8 = {}
for byte = 0x80, 0xFF do as_utf8[string.char(byte)] = utf8_of(windows_1252[byte] or byte) end

function charsets.legacy_to_utf8(s)
  return (s:gsub("[\128-\255]", as_utf8))
end

return charsets
