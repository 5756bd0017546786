-- The accounts of the pages: one line each in the accounts file (its path
-- in PB_WEB_ACCOUNTS), made by `scripts/serve.sh add-user NAME`:
--   name:access:iterations:salt:hash
-- access is "rw" or "ro" (read-only), salt 16 random bytes and hash the
-- 32-byte PBKDF2-HMAC-SHA-256 of the password, both as hex.  The
-- iteration count is kept per account, so that a later, higher count
-- applies to passwords set from then on.
local random = require "pbweb.random"
local sha256 = require "pbweb.sha256"
local statefile = require "pbweb.statefile"

local M = {}

-- Two compressions an iteration, about a second of Lua 5.1 on a current
-- x86 machine (bench/login_bench.lua measures it): a count that keeps a
-- login well within the time a page may take.
M.ITERATIONS = 4000
M.MAX_PASSWORD = 1024

-- A name for the accounts file and the login form: letters, digits and
-- . _ -, 1 to 32 of them.
function M.valid_name(name)
  return type(name) == "string" and #name >= 1 and #name <= 32 and name:find("^[%w._-]+$") ~= nil
end

function M.parse(text)
  local list = {}
  for line in (text or ""):gmatch("[^\n]+") do
    local name, access, iterations, salt, hash = line:match("^([^:]+):(r[ow]):(%d+):(%x+):(%x+)$")
    if name and M.valid_name(name) then
      list[#list + 1] = { name = name, read_only = access == "ro", iterations = tonumber(iterations),
                          salt = salt, hash = hash }
    end
  end
  return list
end

function M.format(list)
  local lines = {}
  for _, account in ipairs(list) do
    lines[#lines + 1] = table.concat({ account.name, account.read_only and "ro" or "rw", account.iterations,
                                       account.salt, account.hash }, ":")
  end
  return table.concat(lines, "\n") .. (#lines > 0 and "\n" or "")
end

local function path()
  local file = os.getenv("PB_WEB_ACCOUNTS")
  if not file or file == "" then return nil end
  return file
end

function M.load()
  local file = path()
  return M.parse(file and statefile.read(file))
end

function M.find(name, list)
  for _, account in ipairs(list or M.load()) do
    if account.name == name then return account end
  end
  return nil
end

local function unhex(text)
  return (text:gsub("%x%x", function(pair) return string.char(tonumber(pair, 16)) end))
end

local function hash_of(password, salt_hex, iterations)
  return sha256.hex(sha256.pbkdf2(password, unhex(salt_hex), iterations, 32))
end

-- A new account record (a fresh salt every time, also for a new password
-- of an existing account).
function M.make(name, password, read_only, iterations)
  iterations = iterations or M.ITERATIONS
  local salt = random.hex(16)
  return { name = name, read_only = read_only and true or false, iterations = iterations, salt = salt,
           hash = hash_of(password, salt, iterations) }
end

-- True when password is the account's.  Without an account the same work
-- is done against a throwaway salt, so that the time of the answer does
-- not tell which names exist.
function M.verify(account, password)
  if type(password) ~= "string" or #password > M.MAX_PASSWORD then password = "" end
  if not account then
    hash_of(password, "00000000000000000000000000000000", M.ITERATIONS)
    return false
  end
  return sha256.equal(hash_of(password, account.salt, account.iterations), account.hash)
end

-- What a session remembers of the account: it changes with every new
-- password, which ends the sessions made with the old one.
function M.stamp(account)
  return account.salt
end

-- Replaces the account of the name with `account` (nil: removes it), or
-- adds it; writes the file.  True when there was one of that name.
local function put(name, account)
  local file = assert(path(), "PB_WEB_ACCOUNTS is not set")
  local kept, found = {}, false
  for _, old in ipairs(M.parse(statefile.read(file))) do
    if old.name == name then
      found = true
      kept[#kept + 1] = account
    else
      kept[#kept + 1] = old
    end
  end
  if not found then kept[#kept + 1] = account end
  statefile.write(file, M.format(kept))
  return found
end

-- Adds the account or replaces the one of the same name.
function M.store(account)
  return put(account.name, account)
end

-- Removes the named account; false when there is none.
function M.remove(name)
  return put(name, nil)
end

return M
