-- Per-form tokens against cross-site requests: a form carries the HMAC of
-- its name under the server's secret, and the script that takes the form
-- accepts it only with that token.  The secret is a file that the server
-- makes on its first start (mode 0600); its path comes from the server's
-- environment (PB_WEB_SECRET_FILE) and it is never shown or logged.
local sha256 = require "pbweb.sha256"

local M = {}

local secret
local cache = {}

local function read_secret()
  if secret then return secret end
  local path = os.getenv("PB_WEB_SECRET_FILE")
  if not path or path == "" then return nil end
  local file = io.open(path, "rb")
  if not file then return nil end
  local text = file:read("*a") or ""
  file:close()
  text = text:gsub("%s+$", "")
  if #text < 32 then return nil end
  secret = text
  return secret
end

-- True when the server's secret can be read: without it no form works.
function M.available()
  return read_secret() ~= nil
end

-- The token of the form with this name.
function M.for_form(name)
  local key = read_secret()
  if not key then error("the form secret is missing", 0) end
  if not cache[name] then cache[name] = sha256.hmac_hex(key, "phonebook form " .. name) end
  return cache[name]
end

-- Compares in time that does not depend on where the texts differ.
local function same_text(a, b)
  if #a ~= #b then return false end
  local differ = false
  for i = 1, #a do
    if a:byte(i) ~= b:byte(i) then differ = true end
  end
  return not differ
end

-- True when token is the token of the named form.
function M.check(name, token)
  if type(token) ~= "string" or not read_secret() then return false end
  return same_text(token, M.for_form(name))
end

return M
