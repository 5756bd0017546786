-- The SHA-256 compression function in plain Lua 5.1, which has no bit
-- operators and, on the device, numbers that are single-precision floats
-- (whole numbers are exact only up to 2^24).  So a 32-bit word is never
-- one number here: it is four bytes, and every value made stays below
-- 2^16.  XOR, AND and majority come from sums of "spread" bytes (below),
-- the rotations and shifts of the four sigma functions from tables of
-- bytes, additions are done byte by byte with the carries passed on once
-- at the end of a sum.
--
-- The function's Lua text is generated when it is first needed, in two
-- forms with one result:
--   quick_bytes()     one round written out, run 64 times, the schedule
--                     kept in the block's table: quick to make, for the
--                     few blocks of a page (session ids, form tokens);
--   unrolled_bytes()  all 64 rounds written out with their constants, the
--                     schedule in locals: slower to make (some ms) and
--                     faster to run, for PBKDF2's thousands of blocks.
-- Under LuaJIT a third form, on words with its bit library, replaces
-- both.  Callers use compress (a few blocks) and
-- unrolled() (many).  Every form is called (from, w, into): from and into
-- are states (32 bytes, flat, word 1 first, most significant byte first;
-- they may be one table), w the block (64 bytes).  The quick form extends
-- w in place to the 256 bytes of the schedule; none changes w[1..64], so
-- a caller may keep fixed padding there, and into may be w itself.
local M = {}

local floor = math.floor

-- SPREAD[x] has bit i of the byte x at bit 2i, so that the sum of up to
-- three spread bytes holds each bit's count in its own two bits.  Of such
-- a sum s, ODD[s] is the byte of the bits counted an odd number of times:
-- the XOR of the terms.
local SPREAD = { [0] = 0 }
for x = 1, 255 do SPREAD[x] = SPREAD[floor(x / 2)] * 4 + x % 2 end

-- The same in base 3, for sums of two terms: SPREAD3[x] has bit i of x as
-- the digit i, and of the sum s of two such bytes BOTH[s] is the byte of
-- the digits that are 2: the AND of the terms.  A table of 3^8 entries
-- instead of 4^8 is the smaller, the quicker to make and to reach.
local SPREAD3, BOTH = { [0] = 0 }, { [0] = 0 }
for x = 1, 255 do SPREAD3[x] = SPREAD3[floor(x / 2)] * 3 + x % 2 end
do
  local place = 1
  for digit = 1, 8 do
    -- BOTH holds the sums below 3^(digit - 1): extend it by one digit.
    for d = 1, 2 do
      local bit = d == 2 and 2 ^ (digit - 1) or 0
      for s = 0, place - 1 do BOTH[d * place + s] = BOTH[s] + bit end
    end
    place = place * 3
  end
end

-- ODD, built row by row: s = 256 u + l, where u and l hold four counts.
local function odd_table()
  local four = {}
  for l = 0, 255 do
    local byte, bit, rest = 0, 1, l
    for _ = 1, 4 do
      local count = rest % 4
      rest = (rest - count) / 4
      byte, bit = byte + count % 2 * bit, bit * 2
    end
    four[l] = byte
  end
  local t = {}
  for u = 0, 255 do
    local row, upper = u * 256, four[u] * 16
    for l = 0, 255 do t[row + l] = upper + four[l] end
  end
  return t
end

local ODD -- made with the first form that uses it

-- Bytes of a list of 32-bit words written as 8 hex digits each.
local function bytes_of_hex(words)
  local out = {}
  for word in words:gmatch("%x+") do
    for i = 1, 7, 2 do out[#out + 1] = tonumber(word:sub(i, i + 1), 16) end
  end
  return out
end
M.bytes_of_hex = bytes_of_hex

local K = bytes_of_hex [[
  428a2f98 71374491 b5c0fbcf e9b5dba5 3956c25b 59f111f1 923f82a4 ab1c5ed5
  d807aa98 12835b01 243185be 550c7dc3 72be5d74 80deb1fe 9bdc06a7 c19bf174
  e49b69c1 efbe4786 0fc19dc6 240ca1cc 2de92c6f 4a7484aa 5cb0a9dc 76f988da
  983e5152 a831c66d b00327c8 bf597fc7 c6e00bf3 d5a79147 06ca6351 14292967
  27b70a85 2e1b2138 4d2c6dfc 53380d13 650a7354 766a0abb 81c2c92e 92722c85
  a2bfe8a1 a81a664b c24b8b70 c76c51a3 d192e819 d6990624 f40e3585 106aa070
  19a4c116 1e376c08 2748774c 34b0bcb5 391c0cb3 4ed8aa4a 5b9cca4f 682e6ff3
  748f82ee 78a5636f 84c87814 8cc70208 90befffa a4506ceb bef9a3f7 c67178f2
]]

-- The four sigma functions: right rotations and (for the schedule's two)
-- a right shift, as lists of bit distances.
local SIGMA = {
  big0 = { rotations = { 2, 13, 22 } },
  big1 = { rotations = { 6, 11, 25 } },
  small0 = { rotations = { 7, 18 }, shift = 3 },
  small1 = { rotations = { 17, 19 }, shift = 10 },
}

-- masks[j * 4 + k + 1][b + 1]: where bit b of input byte k lands in output
-- byte j (0 = least significant), spread.
local function masks_of(sigma)
  local masks = {}
  for i = 1, 16 do masks[i] = { 0, 0, 0, 0, 0, 0, 0, 0 } end
  local function land(p, q)
    local byte_q, byte_p = floor(q / 8), floor(p / 8)
    local row = masks[byte_q * 4 + byte_p + 1]
    row[p % 8 + 1] = row[p % 8 + 1] + 4 ^ (q % 8)
  end
  for p = 0, 31 do
    for _, r in ipairs(sigma.rotations) do land(p, (p - r) % 32) end
    if sigma.shift and p >= sigma.shift then land(p, p - sigma.shift) end
  end
  return masks
end

-- The tables the generated text names, in order, with their values.
local tables, names_by_content = {}, {}

-- The name of a table T[x] = the sum of masks[b + 1] over the bits b of x,
-- or nil when all masks are 0.  For T_jk (masks_of(sigma)[j * 4 + k + 1]),
-- T_jk[x] is byte j of sigma(x << 8k), spread; byte j of sigma(w) is then
-- ODD of the sum of T_jk[w_k] over k: every output bit is the XOR of at
-- most three input bits, so no count in the sum passes 3.
local function table_of(masks)
  local content = table.concat(masks, ",")
  if content == "0,0,0,0,0,0,0,0" then return nil end
  if not names_by_content[content] then
    local t, bit = { [0] = 0 }, 1
    for b = 0, 7 do
      for x = bit, 2 * bit - 1 do t[x] = t[x - bit] + masks[b + 1] end
      bit = bit * 2
    end
    local name = "T" .. (#tables + 1)
    tables[#tables + 1] = { name = name, values = t }
    names_by_content[content] = name
  end
  return names_by_content[content]
end

-- The Lua expression of byte j of sigma of the word in the variables
-- v0..v3, as a format for the variable prefix (made once per sigma and j).
local byte_formats = {}
local function sigma_byte(sigma, j, v)
  local key = sigma .. j
  if not byte_formats[key] then
    local masks = SIGMA[sigma].masks or masks_of(SIGMA[sigma])
    SIGMA[sigma].masks = masks
    local terms = {}
    for k = 0, 3 do
      local name = table_of(masks[j * 4 + k + 1])
      if name then terms[#terms + 1] = name .. "[%s" .. k .. "]" end
    end
    byte_formats[key] = "ODD[" .. table.concat(terms, " + ") .. "]"
  end
  return (byte_formats[key]:gsub("%%s", v))
end

-- Lua text that sets the spread bytes vs0..vs3 of the word v0..v3 from
-- the table spread (one assignment each: a multiple one would pass
-- through temporaries).
local function spread_of(v, spread)
  local text = {}
  for j = 0, 3 do text[#text + 1] = string.format("%ss%d = %s[%s%d]\n", v, j, spread, v, j) end
  return table.concat(text)
end

-- Lua text that puts the sum of the byte sums s[1..4] (least significant
-- first, each below 2^16) into the word of variables v0..v3, passing the
-- carries on once; spread (a table): also its spread bytes into vs0..vs3.
local function carried(v, s, spread)
  return string.format(
    "local c = %s; %s0 = c %% 256; c = (c - %s0) / 256 + %s; %s1 = c %% 256; " ..
    "c = (c - %s1) / 256 + %s; %s2 = c %% 256; %s3 = ((c - %s2) / 256 + %s) %% 256\n",
    s[1], v, v, s[2], v, v, s[3], v, v, v, s[4]) .. (spread and spread_of(v, spread) or "")
end

-- ch(e, f, g) and maj(a, b, c) of byte j.  The words e, f and g carry
-- their bytes spread in base 3, a, b and c in base 4:
--   ch = (e AND f) + (NOT e AND g), which have no bit in common, and
--        NOT e AND g = g - (e AND g);
--   maj from a + b + c = (a XOR b XOR c) + 2 maj(a, b, c).
local function ch_byte(E, F, G, j)
  return string.format("%s%d + BOTH[%ss%d + %ss%d] - BOTH[%ss%d + %ss%d]", G, j, E, j, F, j, E, j, G, j)
end

local function maj_byte(A, B, C, j)
  return string.format("(%s%d + %s%d + %s%d - ODD[%ss%d + %ss%d + %ss%d]) / 2", A, j, B, j, C, j, A, j, B, j, C, j)
end

local WORDS = { "a", "b", "c", "d", "e", "f", "g", "h" }

-- Round r (0..63; the quick form runs round 0 and then moves the words):
-- the roles A..H name the state's words as this round sees them; kw(j) is the Lua expression of byte j of
-- K + w of the round.
local function round(r, kw)
  local roles = {}
  for i = 0, 7 do roles[i + 1] = WORDS[(i - r) % 8 + 1] end
  local A, B, C, D, E, F, G, H = unpack(roles)
  local out = { "do\n" }
  for j = 0, 3 do
    -- t1 = h + big sigma 1 (e) + ch(e, f, g) + K + w
    out[#out + 1] = string.format("local t%d = %s%d + %s + %s + %s\n", j, H, j, sigma_byte("big1", j, E),
                                  ch_byte(E, F, G, j), kw(j))
  end
  -- e' = d + t1, into d's bytes
  out[#out + 1] = carried(D, { D .. "0 + t0", D .. "1 + t1", D .. "2 + t2", D .. "3 + t3" }, "SPREAD3")
  -- a' = t1 + big sigma 0 (a) + maj(a, b, c), into h's bytes
  local sums = {}
  for j = 0, 3 do sums[j + 1] = string.format("t%d + %s + %s", j, sigma_byte("big0", j, A), maj_byte(A, B, C, j)) end
  out[#out + 1] = carried(H, sums, "SPREAD")
  out[#out + 1] = "end\n"
  return table.concat(out)
end

-- The byte sums of schedule word n: small sigma 1 (w_n-2) + w_n-7 +
-- small sigma 0 (w_n-15) + w_n-16, from the words' variable prefixes and
-- byte(prefix, j), the expression of byte j of a word.
local function schedule_sums(x15, y2, byte7, byte16)
  local sums = {}
  for j = 0, 3 do
    sums[j + 1] = string.format("%s + %s + %s + %s", sigma_byte("small0", j, x15), sigma_byte("small1", j, y2),
                                byte7(j), byte16(j))
  end
  return sums
end

local function variables(suffix, list)
  local out = {}
  for _, v in ipairs(list or WORDS) do
    for j = 3, 0, -1 do out[#out + 1] = v .. suffix .. j end
  end
  return table.concat(out, ", ")
end

-- The start of both forms: the state's bytes, and the spread bytes of the
-- words that are used spread (all but d and h).
local function state_start()
  local out = { "local ", variables(""), " = unpack(from, 1, 32)\n", "local ", variables("s"), "\n" }
  for _, v in ipairs({ "a", "b", "c" }) do out[#out + 1] = spread_of(v, "SPREAD") end
  for _, v in ipairs({ "e", "f", "g" }) do out[#out + 1] = spread_of(v, "SPREAD3") end
  return table.concat(out)
end

-- The end of both forms: into = from + the working words, word by word.
local function state_end()
  local out = {}
  for i, v in ipairs(WORDS) do
    local at = 4 * i
    local sums = {}
    for j = 0, 3 do sums[j + 1] = "from[" .. (at - j) .. "] + " .. v .. j end
    out[#out + 1] = "do\n" .. carried(v, sums) ..
                    string.format("into[%d], into[%d], into[%d], into[%d] = %s3, %s2, %s1, %s0\nend\n",
                                  at - 3, at - 2, at - 1, at, v, v, v, v)
  end
  return table.concat(out)
end

-- The quick form: w's bytes 4n+1..4n+4 (most significant first) for
-- n = 16..63 in one loop, then the 64 rounds in another, each round
-- followed by the words' move to their next roles.
local function looped_source()
  local function at(offset) return function(j) return "w[o - " .. (offset + j) .. "]" end end
  -- a <- h (the new a), b <- a, ..., e <- d (the new e), ...; and the
  -- spread bytes of the words that have them.
  local moved, previous = {}, {}
  for i, v in ipairs(WORDS) do
    for j = 0, 3 do moved[#moved + 1], previous[#previous + 1] = v .. j, WORDS[(i - 2) % 8 + 1] .. j end
  end
  for _, pair in ipairs({ { "b", "a" }, { "c", "b" }, { "a", "h" }, { "f", "e" }, { "g", "f" }, { "e", "d" } }) do
    for j = 0, 3 do moved[#moved + 1], previous[#previous + 1] = pair[1] .. "s" .. j, pair[2] .. "s" .. j end
  end
  return table.concat({ "for o = 64, 252, 4 do\n",
                        "local x3, x2, x1, x0 = w[o - 59], w[o - 58], w[o - 57], w[o - 56]\n",
                        "local y3, y2, y1, y0 = w[o - 7], w[o - 6], w[o - 5], w[o - 4]\n",
                        "local z0, z1, z2, z3\n", carried("z", schedule_sums("x", "y", at(24), at(60))),
                        "w[o + 1], w[o + 2], w[o + 3], w[o + 4] = z3, z2, z1, z0\nend\n",
                        state_start(), "for o = 0, 252, 4 do\n",
                        round(0, function(j) return "K[o + " .. (4 - j) .. "] + w[o + " .. (4 - j) .. "]" end),
                        table.concat(moved, ", "), " = ", table.concat(previous, ", "), "\nend\n", state_end() })
end

-- The unrolled form: the last 16 words of the schedule in the locals
-- w<n mod 16>_0..3, each new word made just before its round.
local function unrolled_source()
  local window = {}
  for slot = 0, 15 do window[slot + 1] = "w" .. slot .. "_" end
  local out = { "local ", variables("", window), " = unpack(w, 1, 64)\n", state_start() }
  for n = 0, 63 do
    local slot = "w" .. n % 16 .. "_"
    if n >= 16 then
      local function byte_of(word) return function(j) return word .. j end end
      out[#out + 1] = "do\n" .. carried(slot, schedule_sums("w" .. (n - 15) % 16 .. "_", "w" .. (n - 2) % 16 .. "_",
                                                            byte_of("w" .. (n - 7) % 16 .. "_"), byte_of(slot))) ..
                      "end\n"
    end
    out[#out + 1] = round(n, function(j) return K[4 * n + 4 - j] .. " + " .. slot .. j end)
  end
  out[#out + 1] = state_end()
  return table.concat(out)
end

-- Compiles a form's text into a function that reads every table it names
-- through its own locals.
local function compiled(body, named)
  local names, values = { "unpack" }, { unpack }
  for name, value in pairs(named) do names[#names + 1], values[#values + 1] = name, value end
  for _, entry in ipairs(tables) do names[#names + 1], values[#values + 1] = entry.name, entry.values end
  local list = table.concat(names, ", ")
  local source = "local " .. list .. " = ...\nreturn function(from, w, into)\nlocal " .. list .. " = " .. list ..
                 "\n" .. body .. "end\n"
  return assert(loadstring(source, "=sha256 compression"))(unpack(values, 1, #names))
end

-- The byte forms, each made on first use.
local quick, unrolled

function M.quick_bytes()
  if not quick then
    ODD = ODD or odd_table()
    -- The text is made before the tables are handed over: it makes them.
    local body = looped_source()
    quick = compiled(body, { SPREAD = SPREAD, SPREAD3 = SPREAD3, BOTH = BOTH, ODD = ODD, K = K })
  end
  return quick
end

function M.unrolled_bytes()
  if not unrolled then
    ODD = ODD or odd_table()
    local body = unrolled_source()
    unrolled = compiled(body, { SPREAD = SPREAD, SPREAD3 = SPREAD3, BOTH = BOTH, ODD = ODD })
  end
  return unrolled
end

-- Under LuaJIT, whose bit library works on whole words (its numbers hold
-- 2^32 exactly), the same function on words, taking and giving the same
-- bytes.  Lua 5.1 is not made to look for a bit library: every page would
-- pay for the search.
local function word_form()
  if not rawget(_G, "jit") or 2 ^ 32 + 1 == 2 ^ 32 then return nil end
  local ok, bit = pcall(require, "bit")
  if not ok or type(bit) ~= "table" then return nil end
  local band, bxor, bor, ror, rshift, lshift, tobit = bit.band, bit.bxor, bit.bor, bit.ror, bit.rshift, bit.lshift,
                                                      bit.tobit
  if not (band and bxor and bor and ror and rshift and lshift and tobit) or bxor(0xff00ff00, 0x0ff00ff0) ~= tobit(0xf0f0f0f0) then
    return nil
  end
  local function word(bytes, at)
    return bor(lshift(bytes[at + 1], 24), lshift(bytes[at + 2], 16), lshift(bytes[at + 3], 8), bytes[at + 4])
  end
  local k = {}
  for i = 0, 63 do k[i] = word(K, 4 * i) end
  local w = {}
  local function compress(from, block, into)
    for i = 0, 15 do w[i] = word(block, 4 * i) end
    for i = 16, 63 do
      local x, y = w[i - 15], w[i - 2]
      w[i] = tobit(w[i - 16] + bxor(ror(x, 7), ror(x, 18), rshift(x, 3)) + w[i - 7] +
                   bxor(ror(y, 17), ror(y, 19), rshift(y, 10)))
    end
    local a, b, c, d = word(from, 0), word(from, 4), word(from, 8), word(from, 12)
    local e, f, g, h = word(from, 16), word(from, 20), word(from, 24), word(from, 28)
    for i = 0, 63 do
      local t1 = h + bxor(ror(e, 6), ror(e, 11), ror(e, 25)) + bxor(g, band(e, bxor(f, g))) + k[i] + w[i]
      local t2 = bxor(ror(a, 2), ror(a, 13), ror(a, 22)) + bor(band(a, b), band(c, bor(a, b)))
      h, g, f, e, d, c, b, a = g, f, e, tobit(d + t1), c, b, a, tobit(t1 + t2)
    end
    local words = { a, b, c, d, e, f, g, h }
    for i = 1, 8 do
      local at = 4 * i - 4
      local v = tobit(word(from, at) + words[i])
      into[at + 1], into[at + 2], into[at + 3], into[at + 4] =
        band(rshift(v, 24), 255), band(rshift(v, 16), 255), band(rshift(v, 8), 255), band(v, 255)
    end
  end
  return compress, bxor
end

local words, word_xor = word_form()

-- What the callers use: compress for a few blocks, unrolled() for many,
-- xor(a, b) of two bytes.
M.compress = words or M.quick_bytes()
function M.unrolled()
  return words or M.unrolled_bytes()
end
M.xor = word_xor or function(a, b) return ODD[SPREAD[a] + SPREAD[b]] end

-- t[i] = t[i] XOR u[i] for i = 1..n (PBKDF2's sum of its blocks).
function M.xor_into(t, u, n)
  if word_xor then
    for i = 1, n do t[i] = word_xor(t[i], u[i]) end
  else
    for i = 1, n do t[i] = ODD[SPREAD[t[i]] + SPREAD[u[i]]] end
  end
end

-- Every form this interpreter can run, by name (for the tests).
function M.forms()
  local list = { { "quick bytes", M.quick_bytes() }, { "unrolled bytes", M.unrolled_bytes() } }
  if words then list[#list + 1] = { "words", words } end
  return list
end

return M
