-- SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 in plain Lua 5.1, on the
-- compression function of pbweb.sha256_block, which holds every 32-bit
-- word as four bytes: the results are the same under Lua 5.1, LuaJIT and
-- the device's Lua with single-precision numbers.  The states and blocks
-- here are flat tables of bytes (a state 32, a block 64).
local block = require "pbweb.sha256_block"

local M = {}

local byte, char, unpack = string.byte, string.char, unpack
local compress, xor, xor_into = block.compress, block.xor, block.xor_into

local IV = block.bytes_of_hex "6a09e667 bb67ae85 3c6ef372 a54ff53a 510e527f 9b05688c 1f83d9ab 5be0cd19"

local function copy(state)
  return { unpack(state, 1, 32) }
end

-- The 8 bytes of a message's length in bits, most significant first
-- (length * 8 worked out byte by byte, so that it stays exact).
local function bit_length(length)
  local out, carry = {}, 0
  for i = 8, 1, -1 do
    local b = length % 256
    length = (length - b) / 256
    local v = b * 8 + carry
    out[i] = v % 256
    carry = (v - out[i]) / 256
  end
  return char(unpack(out))
end

-- Runs the rest of a message through a state that has taken `before`
-- bytes already (a multiple of 64), and returns the 32-byte digest.
local function finish(h, message, before)
  local padded = message .. "\128" .. string.rep("\0", (55 - before - #message) % 64) ..
                 bit_length(before + #message)
  for at = 0, #padded - 1, 64 do
    compress(h, { byte(padded, at + 1, at + 64) }, h)
  end
  return char(unpack(h, 1, 32))
end

-- The 32-byte digest of a byte string.
function M.digest(message)
  return finish(copy(IV), message, 0)
end

local function hex(bytes)
  return (bytes:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end
M.hex = hex

-- The states after the inner and the outer padded key of HMAC.
local function hmac_states(key)
  if #key > 64 then key = M.digest(key) end
  local inner_pad, outer_pad = {}, {}
  for i = 1, 64 do
    local k = byte(key, i) or 0
    inner_pad[i], outer_pad[i] = xor(k, 0x36), xor(k, 0x5c)
  end
  local inner, outer = {}, {}
  compress(IV, inner_pad, inner)
  compress(IV, outer_pad, outer)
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

-- HMAC-SHA-256 of message from the keyed states of hmac_states, 32 bytes.
local function keyed_hmac(inner, outer, message)
  return finish(copy(outer), finish(copy(inner), message, 64), 64)
end

-- The keyed states of the last key HMAC was given: a page signs all its
-- forms under one secret.
local last_key, last_inner, last_outer

-- HMAC-SHA-256 of message under key, 32 bytes.
function M.hmac(key, message)
  if key ~= last_key then last_key, last_inner, last_outer = key, hmac_states(key) end
  return keyed_hmac(last_inner, last_outer, message)
end

-- HMAC-SHA-256 of message under key, as 64 lower-case hex digits.
function M.hmac_hex(key, message)
  return hex(M.hmac(key, message))
end

-- The 4 bytes of a block number, most significant first.
local function be32(n)
  local b0 = n % 256; n = (n - b0) / 256
  local b1 = n % 256; n = (n - b1) / 256
  local b2 = n % 256
  return char((n - b2) / 256, b2, b1, b0)
end

-- PBKDF2-HMAC-SHA-256: length bytes of key derived from password and salt
-- with the given number of iterations.  Every iteration after the first
-- is two compressions of one block, the HMAC of the last 32 bytes from
-- the keyed states: the block holds those bytes and the fixed padding of a
-- 96-byte message, and each compression writes its result over them.
function M.pbkdf2(password, salt, iterations, length)
  local inner, outer = hmac_states(password)
  local iterate = iterations > 1 and block.unrolled()
  local out = {}
  for index = 1, math.ceil(length / 32) do
    local first = keyed_hmac(inner, outer, salt .. be32(index))
    local u, t = { byte(first, 1, 32) }, { byte(first, 1, 32) }
    u[33] = 0x80
    for i = 34, 64 do u[i] = 0 end
    u[63] = 3 -- 96 bytes are 768 = 0x300 bits
    for _ = 2, iterations do
      iterate(inner, u, u)
      iterate(outer, u, u)
      xor_into(t, u, 32)
    end
    out[#out + 1] = char(unpack(t, 1, 32))
  end
  return table.concat(out):sub(1, length)
end

return M
