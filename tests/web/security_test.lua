-- Tests of the pages' login and form protection without a server: the
-- password hash against published vectors, accounts, sessions, the
-- throttle, the gate's decisions, the tokens and the shown-state checks.
--   LUA_PATH="web/lib/?.lua;core/?.lua;;" lua5.1 tests/web/security_test.lua
package.path = package.path .. ";tests/core/?.lua"
local check = require "check"
local accounts = require "pbweb.accounts"
local current = require "pbweb.current"
local gate = require "pbweb.gate"
local sessions = require "pbweb.sessions"
local sha256 = require "pbweb.sha256"
local shown = require "pbweb.shown"
local throttle = require "pbweb.throttle"
local case, same, mentions = check.case, check.same, check.mentions

-- A scratch folder for the files the modules write, and the environment
-- they read it from (os.getenv is replaced for this test only).
local folder = os.tmpname()
os.remove(folder)
assert(os.execute("mkdir -m 700 " .. folder) == 0)
local env = { PB_WEB_SESSIONS = folder, PB_WEB_ACCOUNTS = folder .. "/accounts", PB_WEB_SECRET_FILE = folder .. "/secret" }
local real_getenv = os.getenv
os.getenv = function(name) if env[name] ~= nil then return env[name] end return real_getenv(name) end
local secret_file = assert(io.open(env.PB_WEB_SECRET_FILE, "w"))
secret_file:write(string.rep("ab", 32), "\n")
secret_file:close()
local token = require "pbweb.token"

case("PBKDF2-HMAC-SHA-256 test vectors", function()
  -- RFC 7914, section 11 (c = 1, two output blocks), and the widely
  -- published password/salt vectors for 2 and 4096 iterations.
  same(sha256.hex(sha256.pbkdf2("passwd", "salt", 1, 64)),
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc" ..
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783")
  same(sha256.hex(sha256.pbkdf2("password", "salt", 2, 32)),
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43")
  same(sha256.hex(sha256.pbkdf2("password", "salt", 4096, 32)),
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a")
  -- A password longer than a block is hashed first, as HMAC does.
  same(sha256.hex(sha256.pbkdf2(string.rep("p", 100), "salt", 1, 16)),
       sha256.hex(sha256.pbkdf2(sha256.digest(string.rep("p", 100)), "salt", 1, 16)))
end)

case("accounts: a stored account verifies its password only, and a new password changes the stamp", function()
  local first = accounts.make("ada", "first password", false, 3)
  same(accounts.store(first), false, "added")
  local read_only = accounts.make("bob", "bob's password", true, 3)
  accounts.store(read_only)
  local found = accounts.find("ada")
  same(accounts.verify(found, "first password"), true, "right password")
  same(accounts.verify(found, "first passwore"), false, "wrong password")
  same(accounts.verify(found, nil), false, "no password")
  same(accounts.verify(nil, "first password"), false, "no account")
  same(accounts.find("bob").read_only, true, "read-only")
  local again = accounts.make("ada", "second password", false, 3)
  same(accounts.store(again), true, "replaced")
  same(#accounts.load(), 2, "accounts")
  same(accounts.verify(accounts.find("ada"), "first password"), false, "old password")
  assert(accounts.stamp(accounts.find("ada")) ~= accounts.stamp(first), "the stamp stays")
  -- Lines that are not accounts are skipped, not taken for one.
  same(#accounts.parse("ada:rw:3:00:00\nbad line\nx:admin:3:00:00\n:rw:3:00:00\n"), 1, "parsed")
  for _, name in ipairs({ "", "a b", "a:b", "../x", string.rep("a", 33) }) do
    same(accounts.valid_name(name), false, "name " .. name)
  end
end)

case("sessions: a cookie finds its session until it expires or is deleted", function()
  local cookie, made = sessions.create("ada", "00ff", 1000)
  same(#cookie, 64, "cookie length")
  -- The file is named by the hash of the cookie; the cookie is nowhere.
  local file = io.open(folder .. "/session-" .. made.key, "r")
  local text = file:read("*a")
  file:close()
  assert(not text:find(cookie, 1, true), "the cookie is stored")
  same(sessions.find(cookie, 1000 + sessions.LIFETIME - 1).user, "ada", "live")
  same(sessions.find(cookie:upper(), 1001).user, "ada", "hex digits in either case")
  same(sessions.find(("0"):rep(64), 1001), nil, "forged")
  same(sessions.find(cookie .. "0", 1001), nil, "too long")
  same(sessions.find("../../accounts", 1001), nil, "a path")
  same(sessions.find(cookie, 1000 + sessions.LIFETIME), nil, "expired")
  same(sessions.find(cookie, 1001), nil, "an expired session is removed")
  local other = sessions.create("ada", "00ff", 2000)
  sessions.delete(sessions.find(other, 2001))
  same(sessions.find(other, 2002), nil, "deleted")
  same(sessions.cookie_value("a=1; pb_session=abc ;b=2", "pb_session"), "abc", "cookie header")
  same(sessions.cookie_value("xpb_session=abc", "pb_session"), nil, "another cookie")
  assert(sessions.set_cookie("c", true):find("; HttpOnly; SameSite=Strict; Secure$"), "Secure")
  assert(not sessions.set_cookie("c", false):find("Secure"), "not Secure")
end)

case("the gate: session of a cookie only while the account keeps its password", function()
  accounts.store(accounts.make("eve", "eve's password", false, 3))
  local cookie = sessions.create("eve", accounts.stamp(accounts.find("eve")), os.time())
  same(gate.session_of("pb_session=" .. cookie, os.time()).user, "eve", "live")
  accounts.store(accounts.make("eve", "eve's new password", false, 3))
  same(gate.session_of("pb_session=" .. cookie, os.time()), nil, "after a new password")
  same(gate.session_of(nil, os.time()), nil, "no cookie")
end)

case("throttle: free tries, then doubling waits up to the cap", function()
  local rows = { { 0, 0 }, { 4, 0 }, { 5, 30 }, { 6, 60 }, { 7, 120 }, { 9, 480 }, { 10, 900 }, { 40, 900 } }
  for _, row in ipairs(rows) do same(throttle.delay(row[1]), row[2], "delay after " .. row[1]) end
  for _ = 1, 5 do throttle.failed("mallory", 5000) end
  same(throttle.wait("mallory", 5000), 30, "after five")
  same(throttle.wait("mallory", 5030), 0, "waited")
  same(throttle.wait("someone else", 5000), 0, "per name")
  throttle.failed("mallory", 5030)
  same(throttle.wait("mallory", 5031), 59, "after six")
  throttle.succeeded("mallory")
  same(throttle.wait("mallory", 5031), 0, "after a success")
  -- A present-day time, which a float Lua holds only in steps of 128 s.
  local today = 1798283904
  for _ = 1, 5 do throttle.failed("trudy", today) end
  same(throttle.wait("trudy", today), 30, "after five, today")
  same(throttle.wait("trudy", today + 128), 0, "waited, today")
  throttle.succeeded("trudy")
end)

case("the gate: Host and cross-site decisions", function()
  local hosts = { ["127.0.0.1:8080"] = true, ["phonebook.example.org"] = true }
  local host_rows = { { "127.0.0.1:8080", true }, { "PHONEBOOK.example.org", true }, { "127.0.0.1:8081", false },
                      { "evil.example", false }, { "127.0.0.1", false }, { nil, false } }
  for _, row in ipairs(host_rows) do
    same(gate.host_refusal(row[1], hosts) == nil, row[2], "Host " .. tostring(row[1]))
  end
  same(gate.host_refusal("127.0.0.1:8080", {}) ~= nil, true, "no configured host")
  local origins = { ["http://127.0.0.1:8080"] = true }
  local rows = {
    { "POST", nil, nil, true }, { "POST", "http://127.0.0.1:8080", "same-origin", true },
    { "POST", nil, "none", true }, { "POST", "http://evil.example", nil, false },
    { "POST", "null", nil, false }, { "POST", "http://127.0.0.1:8080", "cross-site", false },
    { "POST", nil, "same-site", false }, { "GET", "http://evil.example", "cross-site", true },
  }
  for i, row in ipairs(rows) do
    same(gate.cross_site_refusal(row[1], row[2], row[3], origins) == nil, row[4], "row " .. i)
  end
  for _, next_page in ipairs({ "index.lua", "book.lua?book=3&sort=name" }) do
    same(gate.safe_return(next_page), true, next_page)
  end
  for _, next_page in ipairs({ "", "//evil.example/x.lua", "http://evil.example/", "/index.lua", "../x.lua",
                                "index.lua?x\r\nSet-Cookie: a=b", "index.lua#x" }) do
    same(gate.safe_return(next_page), false, next_page)
  end
end)

case("tokens fit one session, one form and its hidden fields, until they expire", function()
  current.session = { key = "session one" }
  local hidden = { { "book", 3 }, { "shown_name", "Friends" }, { "shown_modified", 1700000000 } }
  local sent = { book = "3", shown_name = "Friends", shown_modified = "1700000000" }
  local first = function(field) return sent[field] end
  local value = token.for_form("rename-book", hidden, 1000)
  same(token.check("rename-book", value, first, 1001), true, "as made")
  same(select(2, token.check("delete-book", value, first, 1001)), "wrong", "another form")
  same(select(2, token.check("rename-book", value, first, 1000 + token.LIFETIME)), "expired", "expired")
  for field, other in pairs({ book = "4", shown_name = "Friends2", shown_modified = "1700000001" }) do
    local changed = function(f) if f == field then return other end return sent[f] end
    same(select(2, token.check("rename-book", value, changed, 1001)), "wrong", "changed " .. field)
  end
  same(select(2, token.check("rename-book", value:gsub("^%d+", "99999999999"), first, 1001)), "wrong",
       "a later expiry written in")
  same(select(2, token.check("rename-book", nil, first, 1001)), "missing", "no token")
  -- Present-day times and a modification time of the page, which a float
  -- Lua's tostring would write with seven digits only.
  local today = 1798283904
  local dated = token.for_form("rename-book", { { "book", 3 }, { "shown_modified", 1700000128 } }, today)
  local dated_sent = { book = "3", shown_modified = "1700000128" }
  same(token.check("rename-book", dated, function(field) return dated_sent[field] end, today + 1), true, "today")
  current.session = { key = "session two" }
  same(select(2, token.check("rename-book", value, first, 1001)), "wrong", "another session")
  current.session = nil
end)

case("shown state: a replaced book or a changed entry is told apart from an unchanged one", function()
  local book = { id = 3, name = "Friends", modified = 1700000000 }
  local form = {}
  for _, pair in ipairs(shown.book_pairs(book)) do form[pair[1]] = tostring(pair[2]) end
  local first = function(sent, field) return sent[field] end
  local rows = {
    { book, nil },
    { { id = 3, name = "Friends", modified = 1700000100 }, "it was changed at" },
    { { id = 3, name = "Family", modified = 1700000000 }, "its name was “Friends” and is “Family” now" },
    { nil, "the book was deleted" },
  }
  for i, row in ipairs(rows) do
    local change = shown.book_change(form, first, row[1])
    if row[2] then mentions(change, row[2], "row " .. i) else same(change, nil, "row " .. i) end
  end
  same(shown.book_change({}, first, book) ~= nil, true, "a form without the state")

  local entry = { idx = 4, uid = 9, name = "Ada", numbers = { { number = "1", type = "home", id = 1 } } }
  local entry_form = {}
  for _, pair in ipairs(shown.entry_pairs(entry)) do entry_form[pair[1]] = pair[2] end
  local entry_first = first
  local moved = { idx = 2, uid = 9, name = "Ada", numbers = { { number = "1", type = "home", id = 1 } } }
  same(shown.entry_change(entry_form, entry_first, moved), nil, "only its position changed")
  local more = { idx = 4, uid = 9, name = "Ada", numbers = { { number = "1", type = "home", id = 1 },
                                                               { number = "2", id = 2 } } }
  mentions(shown.entry_change(entry_form, entry_first, more), "numbers, e-mail addresses", "a number added")
  -- Numbers count with every digit (a float Lua's tostring writes these two
  -- categories alike).
  local categorised = { idx = 4, uid = 9, name = "Ada", category = 12345678, numbers = entry.numbers }
  local recategorised = { idx = 4, uid = 9, name = "Ada", category = 12345679, numbers = entry.numbers }
  same(shown.entry_digest(categorised) ~= shown.entry_digest(recategorised), true, "a changed category")
  local renamed = { idx = 4, uid = 9, name = "Ada L.", numbers = entry.numbers }
  mentions(shown.entry_change(entry_form, entry_first, renamed), "“Ada” and is “Ada L.” now", "renamed")
  same(shown.book_name_change({ shown_name = "Friends" }, first, "Friends"), nil, "same book name")
  assert(shown.book_name_change({ shown_name = "Friends" }, first, "Work"),
         "another book under the id")
end)

os.execute("rm -rf " .. folder)
check.finish()
