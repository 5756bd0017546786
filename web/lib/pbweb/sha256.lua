-- SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 in plain Lua 5.1, which
-- has no bit operators: 32-bit words are whole numbers held in doubles, XOR
-- works a byte at a time through a 256 x 256 table and AND is derived from
-- it.  A 64-byte block takes about 0.15 ms under Lua 5.1 on a current x86
-- machine: a form token (about five blocks) under a millisecond, one
-- PBKDF2 iteration (two blocks) about 0.26 ms (bench/login_bench.lua).
local M = {}

local floor = math.floor
local WORD = 4294967296

-- XOR of two bytes, XOR[a * 256 + b].  AND is derived from XOR, since
-- a + b = (a XOR b) + 2 (a AND b).  Every page loads this file, so the
-- table is built from itself in one step an entry: a XOR b is the XOR of
-- their upper seven bits, shifted, and the XOR of their lowest bits.
local XOR = { [0] = 0, 1 }
for a = 0, 255 do
  local row, upper_a, lowest_a = a * 256, floor(a / 2) * 256, a % 2
  for c = 0, 127 do
    local upper = XOR[upper_a + c] * 2
    XOR[row + 2 * c], XOR[row + 2 * c + 1] = upper + lowest_a, upper + 1 - lowest_a
  end
end

local function bxor(a, b)
  local a0, b0 = a % 256, b % 256
  a, b = (a - a0) / 256, (b - b0) / 256
  local a1, b1 = a % 256, b % 256
  a, b = (a - a1) / 256, (b - b1) / 256
  local a2, b2 = a % 256, b % 256
  a, b = (a - a2) / 256, (b - b2) / 256
  return XOR[a0 * 256 + b0] + XOR[a1 * 256 + b1] * 256 + XOR[a2 * 256 + b2] * 65536 + XOR[a * 256 + b] * 16777216
end

-- a XOR b XOR c, a byte at a time.
local function bxor3(a, b, c)
  local a0, b0, c0 = a % 256, b % 256, c % 256
  a, b, c = (a - a0) / 256, (b - b0) / 256, (c - c0) / 256
  local a1, b1, c1 = a % 256, b % 256, c % 256
  a, b, c = (a - a1) / 256, (b - b1) / 256, (c - c1) / 256
  local a2, b2, c2 = a % 256, b % 256, c % 256
  a, b, c = (a - a2) / 256, (b - b2) / 256, (c - c2) / 256
  return XOR[XOR[a0 * 256 + b0] * 256 + c0] + XOR[XOR[a1 * 256 + b1] * 256 + c1] * 256 +
         XOR[XOR[a2 * 256 + b2] * 256 + c2] * 65536 + XOR[XOR[a * 256 + b] * 256 + c] * 16777216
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

-- The 16 message words of one block (w[0] to w[15]) into the state h; w is
-- extended in place to the 64 words of the schedule.
local function compress(h, w)
  for i = 16, 63 do
    local x, y = w[i - 15], w[i - 2]
    local x7, x18, x3 = x % 128, x % 262144, x % 8
    local s0 = bxor3((x - x7) / 128 + x7 * 33554432, (x - x18) / 262144 + x18 * 16384, (x - x3) / 8)
    local y17, y19, y10 = y % 131072, y % 524288, y % 1024
    local s1 = bxor3((y - y17) / 131072 + y17 * 32768, (y - y19) / 524288 + y19 * 8192, (y - y10) / 1024)
    w[i] = (w[i - 16] + s0 + w[i - 7] + s1) % WORD
  end
  local a, b, c, d, e, f, g, hh = h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]
  for i = 0, 63 do
    local e6, e11, e25 = e % 64, e % 2048, e % 33554432
    local S1 = bxor3((e - e6) / 64 + e6 * 67108864, (e - e11) / 2048 + e11 * 2097152, (e - e25) / 33554432 + e25 * 128)
    -- ch = (e AND f) + (NOT e AND g): the two have no bit in common.
    local ne = WORD - 1 - e
    local ch = (e + f - bxor(e, f)) / 2 + (ne + g - bxor(ne, g)) / 2
    local t1 = (hh + S1 + ch + K[i + 1] + w[i]) % WORD
    local a2, a13, a22 = a % 4, a % 8192, a % 4194304
    local S0 = bxor3((a - a2) / 4 + a2 * 1073741824, (a - a13) / 8192 + a13 * 524288, (a - a22) / 4194304 + a22 * 1024)
    -- maj = (a AND b) + (c AND (a XOR b)), again without common bits.
    local ab = bxor(a, b)
    local maj = (a + b - ab) / 2 + (c + ab - bxor(c, ab)) / 2
    hh, g, f, e, d, c, b, a = g, f, e, (d + t1) % WORD, c, b, a, (t1 + S0 + maj) % WORD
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

local IV = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }

local function copy_state(h)
  return { h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8] }
end

local function load_words(w, text, at)
  for i = 0, 15 do
    local a, b, c, d = text:byte(at + i * 4 + 1, at + i * 4 + 4)
    w[i] = ((a * 256 + b) * 256 + c) * 256 + d
  end
end

-- Runs the rest of a message through a state that has taken `before`
-- bytes already (a multiple of 64), and returns the 32-byte digest.
local function finish(h, message, before)
  local length = before + #message
  local padded = message .. "\128" .. string.rep("\0", (55 - length) % 64) ..
                 word_bytes(floor(length * 8 / WORD)) .. word_bytes(length * 8 % WORD)
  local w = {}
  for i = 0, #padded - 1, 64 do
    load_words(w, padded, i)
    compress(h, w)
  end
  local out = {}
  for i = 1, 8 do out[i] = word_bytes(h[i]) end
  return table.concat(out)
end

-- The 32-byte digest of a byte string.
function M.digest(message)
  return finish(copy_state(IV), message, 0)
end

local function hex(bytes)
  return (bytes:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end
M.hex = hex

-- The states after the inner and the outer padded key of HMAC.
local function hmac_states(key)
  if #key > 64 then key = M.digest(key) end
  key = key .. string.rep("\0", 64 - #key)
  local inner, outer, w = copy_state(IV), copy_state(IV), {}
  load_words(w, (key:gsub(".", function(c) return string.char(bxor(c:byte(), 0x36)) end)), 0)
  compress(inner, w)
  load_words(w, (key:gsub(".", function(c) return string.char(bxor(c:byte(), 0x5c)) end)), 0)
  compress(outer, w)
  return inner, outer
end

-- True when the two texts are equal, compared in a time that does not
-- depend on where they differ (for hashes and MACs).
function M.equal(a, b)
  if type(a) ~= "string" or type(b) ~= "string" or #a ~= #b then return false end
  local differ = false
  for i = 1, #a do
    if a:byte(i) ~= b:byte(i) then differ = true end
  end
  return not differ
end

-- The keyed states of the last key HMAC was given: a page signs all its
-- forms under one secret.
local last_key, last_inner, last_outer

-- HMAC-SHA-256 of message under key, 32 bytes.
function M.hmac(key, message)
  if key ~= last_key then last_key, last_inner, last_outer = key, hmac_states(key) end
  return finish(copy_state(last_outer), finish(copy_state(last_inner), message, 64), 64)
end

-- HMAC-SHA-256 of message under key, as 64 lower-case hex digits.
function M.hmac_hex(key, message)
  return hex(M.hmac(key, message))
end

-- The state after a keyed state (64 bytes taken) has taken a last 32-byte
-- block held as 8 words: the padding of a 96-byte message is fixed.
local function finish_words(keyed, words, w)
  local h = copy_state(keyed)
  for i = 1, 8 do w[i - 1] = words[i] end
  w[8] = 0x80000000
  for i = 9, 14 do w[i] = 0 end
  w[15] = 768
  compress(h, w)
  return h
end

-- One HMAC of a 32-byte message held as 8 words, from the keyed states,
-- without building any text.
local function hmac_words(inner, outer, u, w)
  return finish_words(outer, finish_words(inner, u, w), w)
end

-- PBKDF2-HMAC-SHA-256: length bytes of key derived from password and salt
-- with the given number of iterations.
function M.pbkdf2(password, salt, iterations, length)
  local inner, outer = hmac_states(password)
  local out, w = {}, {}
  for block = 1, math.ceil(length / 32) do
    local first = finish(copy_state(outer), finish(copy_state(inner), salt .. word_bytes(block), 64), 64)
    local u, t = {}, {}
    for i = 1, 8 do
      local a, b, c, d = first:byte(i * 4 - 3, i * 4)
      u[i] = ((a * 256 + b) * 256 + c) * 256 + d
      t[i] = u[i]
    end
    for _ = 2, iterations do
      u = hmac_words(inner, outer, u, w)
      for i = 1, 8 do t[i] = bxor(t[i], u[i]) end
    end
    for i = 1, 8 do out[#out + 1] = word_bytes(t[i]) end
  end
  return table.concat(out):sub(1, length)
end

return M
