-- Tests of the pages' SHA-256, HMAC and PBKDF2 beyond the published
-- vectors of helpers_test.lua and security_test.lua: every padding case,
-- bytes that carry in every addition, keys at the block size, and the two
-- compression forms against each other.  They hold the same results under
-- lua5.1, luajit and a Lua with single-precision numbers:
--   LUA_PATH="web/lib/?.lua;core/?.lua;;" lua5.1 tests/web/sha256_test.lua
package.path = package.path .. ";tests/core/?.lua"
local check = require "check"
local sha256 = require "pbweb.sha256"
local block = require "pbweb.sha256_block"
local case, same = check.case, check.same

-- n bytes of a fixed pattern that takes every byte value.
local function pattern(n)
  local out = {}
  for i = 0, n - 1 do out[i + 1] = string.char((i * 37 + 11) % 256) end
  return table.concat(out)
end

case("SHA-256 at every padding case and in carrying bytes", function()
  -- Expected digests from an independent SHA-256 of the same bytes.
  local rows = {
    { 1, "e7cf46a078fed4fafd0b5e3aff144802b853f8ae459a4f0c14add3314b7cc3a6" },
    { 55, "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384" }, -- the last that pads in its block
    { 56, "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674" }, -- the first that needs one more
    { 63, "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1" },
    { 64, "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e" },
    { 65, "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954" },
    { 119, "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae" },
    { 120, "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6" },
    { 1000, "57799de80e3dd6e2ac4d40c41a150d1662f7f87d0d994776a2fdc37c39b0ea4e" }, -- a length of two bytes
  }
  for _, row in ipairs(rows) do same(sha256.hex(sha256.digest(pattern(row[1]))), row[2], row[1] .. " bytes") end
  same(sha256.hex(sha256.digest(string.rep("\255", 64))),
       "8667e718294e9e0df1d30600ba3eeb201f764aad2dad72748643e4a285e1d1f7", "64 bytes 0xff")
  -- The published two-block message of 896 bits.
  same(sha256.hex(sha256.digest("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn" ..
                                "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu")),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1", "896 bits")
end)

case("HMAC keys at the block size and one byte over, PBKDF2 over bytes 0xff into two blocks", function()
  same(sha256.hmac_hex(pattern(64), "message"), "748b74bb0527641303dc31a4527dfb3aea60abd5d9564b286c7b39d94c7c1199",
       "64-byte key: used as it is")
  same(sha256.hmac_hex(pattern(65), "message"), "580cbf7fffdf3f348a8f5a1a6d2edfe9411e17f9233759f5be2dd9627242d374",
       "65-byte key: hashed first")
  -- The keyed states of the last key are kept: another key must not use them.
  same(sha256.hmac_hex(pattern(64), "message"), "748b74bb0527641303dc31a4527dfb3aea60abd5d9564b286c7b39d94c7c1199",
       "the first key again")
  same(sha256.hex(sha256.pbkdf2(string.rep("\255", 70), string.rep("\255", 16), 3, 40)),
       "7f286bb4c08862bb8eed5c6736fb43bc9a5a2f14e25d448d8146d472965227e7abd19b699e672e4b")
end)

case("every compression form gives the same state and leaves the block as it was", function()
  -- A generator whose values stay exact on float numbers.
  local seed = 12345
  local function next_byte()
    seed = (seed * 75 + 74) % 65537
    return seed % 256
  end
  local function bytes(n, value)
    local out = {}
    for i = 1, n do out[i] = value or next_byte() end
    return out
  end
  local inputs = { { bytes(32, 255), bytes(64, 255) }, { bytes(32, 0), bytes(64, 0) } }
  for _ = 1, 20 do inputs[#inputs + 1] = { bytes(32), bytes(64) } end
  local forms = block.forms()
  for n, input in ipairs(inputs) do
    local from, w = input[1], input[2]
    local expected = {}
    forms[1][2](from, { unpack(w) }, expected)
    for _, form in ipairs(forms) do
      local name, compress = form[1], form[2]
      local where = name .. ", input " .. n
      local block_copy, into = { unpack(w) }, {}
      compress(from, block_copy, into)
      same(into, expected, where)
      same({ unpack(block_copy, 1, 64) }, w, where .. ": the block")
      -- into may be the block (PBKDF2 writes each result over its input)
      -- or the state.
      local alias = { unpack(w) }
      compress(from, alias, alias)
      same({ unpack(alias, 1, 32) }, expected, where .. ": over the block")
      same({ unpack(alias, 33, 64) }, { unpack(w, 33, 64) }, where .. ": the rest of the block")
      local state = { unpack(from) }
      compress(state, { unpack(w) }, state)
      same(state, expected, where .. ": over the state")
    end
  end
  assert(#forms >= 2, "forms: " .. #forms)
end)

check.finish()
