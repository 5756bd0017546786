-- SHA-256 and HMAC-SHA-256 in plain Lua 5.1, which has no bit operators:
-- 32-bit words are whole numbers held in doubles, and AND and XOR work four
-- bits at a time through 16 x 16 tables.  Fast enough for the few short
-- texts a page signs (a few milliseconds each).
local M = {}

local floor = math.floor
local WORD = 4294967296

local function nibble_table(op)
  local t = {}
  for a = 0, 15 do
    for b = 0, 15 do
      local r = 0
      for i = 0, 3 do
        local p = 2 ^ i
        if op(floor(a / p) % 2, floor(b / p) % 2) then r = r + p end
      end
      t[a * 16 + b] = r
    end
  end
  return t
end

local AND = nibble_table(function(x, y) return x == 1 and y == 1 end)
local XOR = nibble_table(function(x, y) return x ~= y end)

local function bitwise(t, a, b)
  local r, m = 0, 1
  for _ = 1, 8 do
    local x, y = a % 16, b % 16
    r = r + t[x * 16 + y] * m
    a, b, m = (a - x) / 16, (b - y) / 16, m * 16
  end
  return r
end

local function band(a, b) return bitwise(AND, a, b) end
local function bxor(a, b) return bitwise(XOR, a, b) end
local function bnot(a) return WORD - 1 - a end

local function rotr(x, n)
  local p = 2 ^ n
  local low = x % p
  return (x - low) / p + low * (WORD / p)
end

local function shr(x, n)
  local p = 2 ^ n
  return (x - x % p) / p
end

local K = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}

local function compress(h, block)
  local w = {}
  for i = 0, 15 do
    local a, b, c, d = block:byte(i * 4 + 1, i * 4 + 4)
    w[i] = ((a * 256 + b) * 256 + c) * 256 + d
  end
  for i = 16, 63 do
    local x, y = w[i - 15], w[i - 2]
    local s0 = bxor(bxor(rotr(x, 7), rotr(x, 18)), shr(x, 3))
    local s1 = bxor(bxor(rotr(y, 17), rotr(y, 19)), shr(y, 10))
    w[i] = (w[i - 16] + s0 + w[i - 7] + s1) % WORD
  end
  local a, b, c, d, e, f, g, hh = h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]
  for i = 0, 63 do
    local S1 = bxor(bxor(rotr(e, 6), rotr(e, 11)), rotr(e, 25))
    local ch = bxor(band(e, f), band(bnot(e), g))
    local t1 = (hh + S1 + ch + K[i + 1] + w[i]) % WORD
    local S0 = bxor(bxor(rotr(a, 2), rotr(a, 13)), rotr(a, 22))
    local maj = bxor(bxor(band(a, b), band(a, c)), band(b, c))
    local t2 = (S0 + maj) % WORD
    hh, g, f, e, d, c, b, a = g, f, e, (d + t1) % WORD, c, b, a, (t1 + t2) % WORD
  end
  h[1], h[2], h[3], h[4] = (h[1] + a) % WORD, (h[2] + b) % WORD, (h[3] + c) % WORD, (h[4] + d) % WORD
  h[5], h[6], h[7], h[8] = (h[5] + e) % WORD, (h[6] + f) % WORD, (h[7] + g) % WORD, (h[8] + hh) % WORD
end

local function word_bytes(x)
  local b4 = x % 256; x = (x - b4) / 256
  local b3 = x % 256; x = (x - b3) / 256
  local b2 = x % 256
  return string.char((x - b2) / 256, b2, b3, b4)
end

-- The 32-byte digest of a byte string.
function M.digest(message)
  local h = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
  local length = #message
  local padded = message .. "\128" .. string.rep("\0", (55 - length) % 64) ..
                 word_bytes(floor(length * 8 / WORD)) .. word_bytes(length * 8 % WORD)
  for i = 1, #padded, 64 do compress(h, padded:sub(i, i + 63)) end
  local out = {}
  for i = 1, 8 do out[i] = word_bytes(h[i]) end
  return table.concat(out)
end

local function xor_with(key, pad)
  return (key:gsub(".", function(c) return string.char(bxor(c:byte(), pad)) end))
end

-- HMAC-SHA-256 of message under key, as 64 lower-case hex digits.
function M.hmac_hex(key, message)
  if #key > 64 then key = M.digest(key) end
  key = key .. string.rep("\0", 64 - #key)
  local inner = M.digest(xor_with(key, 0x36) .. message)
  local mac = M.digest(xor_with(key, 0x5c) .. inner)
  return (mac:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

return M
