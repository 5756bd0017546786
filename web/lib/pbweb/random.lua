-- Random bytes from the kernel (/dev/urandom), for session ids, salts and
-- the secrets.  There is no fallback: without the device nothing is made.
local sha256 = require "pbweb.sha256"

local M = {}

function M.bytes(count)
  local file = assert(io.open("/dev/urandom", "rb"))
  local bytes = file:read(count)
  file:close()
  assert(bytes and #bytes == count, "/dev/urandom gave too few bytes")
  return bytes
end

function M.hex(count)
  return sha256.hex(M.bytes(count))
end

return M
