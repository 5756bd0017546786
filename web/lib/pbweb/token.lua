-- Form tokens against cross-site requests and stale forms.  A form's token
-- is the HMAC, under the server's secret, of the login session it was shown
-- to, the form's name, its expiry time and its hidden fields (which name
-- the book or entry the form changes and the state the page showed), so a
-- token fits one session, one form of one page and nothing else:
--   <expiry>-<names of the hidden fields, joined by +>-<64 hex digits>
-- The secret is a file that scripts/serve.sh makes anew on every start
-- (so no token outlives the server); its path comes from the server's
-- environment (PB_WEB_SECRET_FILE) and it is never shown or logged.
local core_text = require "pbcore.text"
local current = require "pbweb.current"
local sha256 = require "pbweb.sha256"
local statefile = require "pbweb.statefile"

local M = {}

M.LIFETIME = 8 * 3600

local secret

local function read_secret()
  if secret then return secret end
  local path = os.getenv("PB_WEB_SECRET_FILE")
  local text = path and path ~= "" and statefile.read(path)
  text = text and text:gsub("%s+$", "")
  if not text or #text < 32 then return nil end
  secret = text
  return secret
end

-- True when the server's secret can be read: without it no form works.
function M.available()
  return read_secret() ~= nil
end

local function session_key()
  return current.session and current.session.key or ""
end

-- A hidden field's value as the page writes it (pbweb.html): a number with
-- every digit, which tostring does not give on a float Lua (the device's).
local function as_sent(value)
  if type(value) == "number" then return core_text.number(value) end
  return tostring(value or "")
end

-- expiry: the text of the expiry time as the token holds it.
local function mac(name, expiry, names, value_of)
  local parts = { "phonebook form", session_key(), name, expiry, names }
  for field in names:gmatch("[^+]+") do parts[#parts + 1] = field .. "=" .. as_sent(value_of(field)) end
  return sha256.hmac_hex(read_secret(), table.concat(parts, "\0"))
end

-- The token of the named form with these hidden {name, value} pairs.
function M.for_form(name, hidden, now)
  if not read_secret() then error("the form secret is missing", 0) end
  local names, values = {}, {}
  for _, pair in ipairs(hidden or {}) do
    names[#names + 1] = pair[1]
    values[pair[1]] = pair[2]
  end
  local expiry = core_text.number((now or os.time()) + M.LIFETIME)
  local joined = table.concat(names, "+")
  return expiry .. "-" .. joined .. "-" .. mac(name, expiry, joined, function(field) return values[field] end)
end

-- true when token belongs to the named form as sent (first(field) gives
-- the sent value of a field); else false and "missing", "expired" or
-- "wrong".
function M.check(name, token, first, now)
  if type(token) ~= "string" or token == "" or not read_secret() then return false, "missing" end
  local expiry, names, digest = token:match("^(%d+)%-([%w_+]*)%-(%x+)$")
  if not expiry then return false, "wrong" end
  if not sha256.equal(digest, mac(name, expiry, names, first)) then return false, "wrong" end
  if tonumber(expiry) <= (now or os.time()) then return false, "expired" end
  return true
end

return M
