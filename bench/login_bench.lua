-- What the login and the form tokens cost in pure Lua, each beside a
-- baseline measured in the same run (one SHA-256 of a 55-byte text: one
-- block with its padding, the unit all of them are made of), with their
-- goals (a missed goal is marked MISSED):
--   the password check of a login (PBKDF2-HMAC-SHA-256 at the accounts'
--     iteration count, two blocks an iteration): at most 2 s, the time a
--     page may take;
--   for information: one block of the compression that PBKDF2 iterates
--     on, loading pbweb.sha256 (which every page does), making that
--     compression (which the process of a login does once), and a form
--     token (one per form of a page);
--   a login try of a name that must wait (pbweb.throttle): at most 1/100
--     of a password check, since such a try checks no password.
-- Times are CPU seconds of this process (os.clock), medians of several
-- runs, after a full collection each; the password check's size in
-- baseline blocks is the median of checks each paired with baseline
-- blocks measured just before it.
--   lua5.1 bench/login_bench.lua SOURCE_DIR
local source = arg[1] or "."
package.path = source .. "/web/lib/?.lua;" .. source .. "/core/?.lua;" .. source .. "/bench/?.lua;" .. package.path

-- The modules read their files from folders the server names in its
-- environment: a scratch folder stands in for them here.
local folder = os.tmpname()
os.remove(folder)
assert(os.execute("mkdir -m 700 " .. folder) == 0)
local env = { PB_WEB_SESSIONS = folder, PB_WEB_SECRET_FILE = folder .. "/secret" }
local real_getenv = os.getenv
os.getenv = function(name) if env[name] ~= nil then return env[name] end return real_getenv(name) end
local file = assert(io.open(env.PB_WEB_SECRET_FILE, "w"))
file:write(string.rep("5a", 32))
file:close()

local accounts = require "pbweb.accounts"
local current = require "pbweb.current"
local sha256 = require "pbweb.sha256"
local throttle = require "pbweb.throttle"
local token = require "pbweb.token"
local timing = require "lua_timing"

local goals = timing.goals()
local verdict, measure = goals.verdict, timing.measure

local block = string.rep("b", 55) -- one block with its padding
local block_time = measure(5, 200, function() sha256.digest(block) end)
print(string.format("login_bench (%s): one SHA-256 block %.3f ms (the baseline)", _VERSION, block_time * 1000))

local account = accounts.make("bench", "a password for the bench", false)
-- Each check is paired with 200 baseline blocks just before it, so that
-- its size in blocks holds while the machine's speed changes.
local _, check_time, check_ratio = timing.compare(3, function()
  for _ = 1, 200 do sha256.digest(block) end
end, function() accounts.verify(account, "a password for the bench") end)
print(string.format("  password check, %d iterations: %.0f ms = %.0f baseline blocks (goal: at most 2000 ms) %s",
                    account.iterations, check_time * 1000, check_ratio * 200, verdict(check_time <= 2)))

local block_module = require "pbweb.sha256_block"
local form = block_module.forms()[3] and "on words, bit library" or "on bytes, unrolled"
local iterated, state, words = block_module.unrolled(), {}, {}
for i = 1, 64 do state[i], words[i] = i % 32, i end
local iterated_time = measure(5, 200, function() iterated(state, words, words) end)
print(string.format("  one block of the compression the check iterates (%s): %.3f ms = %.2f baseline blocks",
                    form, iterated_time * 1000, iterated_time / block_time))

-- What a page pays before its first hash, and what a login's process pays
-- once more before its first password check.
local fresh
local load_time = measure(5, 1, function()
  package.loaded["pbweb.sha256"], package.loaded["pbweb.sha256_block"] = nil, nil
  require "pbweb.sha256"
  fresh = package.loaded["pbweb.sha256_block"]
end)
print(string.format("  loading pbweb.sha256: %.2f ms = %.1f baseline blocks", load_time * 1000, load_time / block_time))
local make_time = measure(1, 1, function() fresh.unrolled() end)
print(string.format("  making that compression (once a process, before its first check): %.2f ms = %.1f baseline blocks",
                    make_time * 1000, make_time / block_time))

current.session = { key = string.rep("c", 64) }
local hidden = { { "book", 3 }, { "shown_name", "Friends and family" }, { "shown_modified", 1766700000 } }
local token_time = measure(5, 50, function() token.for_form("rename-book", hidden) end)
print(string.format("  form token: %.2f ms = %.1f blocks", token_time * 1000, token_time / block_time))

for _ = 1, throttle.FREE do throttle.failed("waiting", os.time()) end
local wait_time = measure(5, 50, function() assert(throttle.wait("waiting", os.time()) > 0) end)
print(string.format("  a try of a name that waits: %.3f ms = 1/%.0f of a password check (goal: at most 1/100) %s",
                    wait_time * 1000, check_time / wait_time, verdict(wait_time * 100 <= check_time)))

os.execute("rm -rf " .. folder)
print(string.format("login_bench: %d goals missed", goals.missed()))
