-- The key that the phone feeds and the caller-ID lookup take in their URL
-- (phones cannot log in).  It is a file of the phone features' folder
-- (pbhost.places), mode 0600, made like the form secret (32 random bytes as
-- hex) but on its own, so that a feed URL that leaks gives nothing that
-- signs a form.
local files = require "pbhost.files"
local places = require "pbhost.places"

local feed_key = {}

-- The form secret, where the web server names it.
local function form_secret_path()
  local named = os.getenv("PB_WEB_SECRET_FILE")
  if named and named ~= "" then return named end
end

local function trimmed(text)
  return text and (text:gsub("%s+$", "")) or nil
end


-- The key, or nil and the reason (none made yet, unreadable, too short, or
-- the same as the form secret, which must never be).
function feed_key.read()
  local path, problem = places.feed_key()
  if not path then return nil, problem end
  local text, unreadable, code = files.read(path)
  if not text and code == files.NO_SUCH_FILE then
    return nil, "there is no feed key yet ('pbl feed-key --new' makes one)"
  end
  if not text then return nil, "cannot read the feed key: " .. tostring(unreadable) end
  local key = trimmed(text)
  if #key < 32 then return nil, path .. " holds no key of 32 characters or more" end
  local secret_path = form_secret_path()
  if secret_path and key == trimmed(files.read(secret_path)) then
    return nil, path .. " holds the form secret: make a new feed key ('pbl feed-key --new')"
  end
  return key
end

local function random_hex(bytes)
  local source, problem = io.open("/dev/urandom", "rb")
  if not source then return nil, problem end
  local raw = source:read(bytes)
  source:close()
  if not raw or #raw ~= bytes then return nil, "/dev/urandom gave too few bytes" end
  return (raw:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- Makes a new key and puts it in place of the old one, which stops working
-- at once.  Returns the path, or nil and a message.
function feed_key.renew()
  local path, problem = places.feed_key()
  if not path then return nil, problem end
  local key, why = random_hex(32)
  if not key then return nil, "cannot make a key: " .. tostring(why) end
  local saved, write_problem = files.replace(path, key .. "\n", true)
  if not saved then return nil, "cannot write " .. path .. ": " .. tostring(write_problem) end
  return path
end

return feed_key
