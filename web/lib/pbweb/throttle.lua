-- Failed logins per account name: after FREE failures in a row each
-- further try waits, 30 s after the fifth and twice as long after every
-- one more, at most 15 minutes, counted from the last failure.  While an
-- account waits its password is not even checked (no slow hash either);
-- a successful login clears the count.  One small file per name in the
-- sessions folder, named by the hash of the name.
local sha256 = require "pbweb.sha256"
local statefile = require "pbweb.statefile"

local M = {}

M.FREE = 5
M.FIRST_WAIT = 30
M.MAX_WAIT = 900

-- Seconds to wait after `count` failures in a row.
function M.delay(count)
  if count < M.FREE then return 0 end
  return math.min(M.FIRST_WAIT * 2 ^ (count - M.FREE), M.MAX_WAIT)
end

local function record_path(name)
  return statefile.in_folder("PB_WEB_SESSIONS", "failed-" .. sha256.hex(sha256.digest("login " .. name)))
end

local function read(name)
  local path = record_path(name)
  local count, last = (path and statefile.read(path) or ""):match("^(%d+) (%d+)")
  return tonumber(count) or 0, tonumber(last) or 0, path
end

-- Seconds this name must still wait before a login is tried (0: none).
-- The seconds since the last failure are counted first: on a float Lua
-- (the device's) a present-day time plus 30 s is the same time again,
-- while the difference of two times is exact.
function M.wait(name, now)
  local count, last = read(name)
  local left = M.delay(count) - (now - last)
  return left > 0 and math.ceil(left) or 0
end

function M.failed(name, now)
  local count, _, path = read(name)
  if path then statefile.write(path, string.format("%d %d\n", count + 1, now)) end
end

function M.succeeded(name)
  local path = record_path(name)
  if path then statefile.remove(path) end
end

return M
