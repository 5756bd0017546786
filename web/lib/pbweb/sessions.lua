-- Login sessions.  The browser holds 32 random bytes (64 hex digits) in
-- the cookie pb_session; the server keeps only their SHA-256, as the name
-- of a small file in the sessions folder (PB_WEB_SESSIONS) that holds
--   user stamp expires
-- where stamp is the account's password stamp (a new password ends every
-- session) and expires the Unix time after which the session is gone.
local random = require "pbweb.random"
local sha256 = require "pbweb.sha256"
local statefile = require "pbweb.statefile"

local M = {}

M.COOKIE = "pb_session"
M.LIFETIME = 12 * 3600

-- The stored key of a cookie value, or nil for a value that no session
-- can have.
function M.key(cookie)
  if type(cookie) ~= "string" or not cookie:find("^%x+$") or #cookie ~= 64 then return nil end
  return sha256.hex(sha256.digest(cookie:lower()))
end

local function path_of(key)
  return statefile.in_folder("PB_WEB_SESSIONS", "session-" .. key)
end

-- A new session; returns the cookie value and the session record.
function M.create(user, stamp, now)
  local cookie = random.hex(32)
  local key = M.key(cookie)
  local path = assert(path_of(key), "PB_WEB_SESSIONS is not set")
  local expires = now + M.LIFETIME
  statefile.write(path, string.format("%s %s %d\n", user, stamp, expires))
  return cookie, { user = user, stamp = stamp, expires = expires, key = key }
end

-- The live session of a cookie value, or nil; an expired one is removed.
function M.find(cookie, now)
  local key = M.key(cookie)
  local path = key and path_of(key)
  if not path then return nil end
  local user, stamp, expires = (statefile.read(path) or ""):match("^(%S+) (%x+) (%d+)\n$")
  if not user then return nil end
  if tonumber(expires) <= now then
    statefile.remove(path)
    return nil
  end
  return { user = user, stamp = stamp, expires = tonumber(expires), key = key }
end

function M.delete(session)
  local path = session and path_of(session.key)
  if path then statefile.remove(path) end
end

-- The value of the named cookie in a Cookie header.
function M.cookie_value(header, name)
  for pair in (header or ""):gmatch("[^;]+") do
    local k, v = pair:match("^%s*([^=%s]+)%s*=%s*(.-)%s*$")
    if k == name then return v end
  end
  return nil
end

-- True when the cookie must be Secure: the request came over TLS, or the
-- server was started for an https address (a TLS proxy in front of it).
function M.secure()
  return os.getenv("HTTPS") == "on" or os.getenv("PB_WEB_SECURE_COOKIE") == "1"
end

-- The Set-Cookie header of a new session, and the one that ends it.
function M.set_cookie(cookie, secure)
  return string.format("Set-Cookie: %s=%s; Path=/; Max-Age=%d; HttpOnly; SameSite=Strict%s",
                       M.COOKIE, cookie, M.LIFETIME, secure and "; Secure" or "")
end

function M.clear_cookie(secure)
  return string.format("Set-Cookie: %s=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict%s",
                       M.COOKIE, secure and "; Secure" or "")
end

return M
