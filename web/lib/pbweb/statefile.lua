-- Small files of the server's state folder (accounts, sessions, failed
-- logins): read whole, and written to a new file that then replaces the
-- old one, so that a reader sees either the old or the new text.  The
-- folder belongs to the server alone (scripts/serve.sh checks that), and
-- new files get the server's umask (077).
local random = require "pbweb.random"

local M = {}

function M.read(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local text = file:read("*a")
  file:close()
  return text
end

function M.write(path, text)
  local temporary = path .. ".new." .. random.hex(6)
  local file = assert(io.open(temporary, "wb"))
  local ok, err = file:write(text)
  file:close()
  if ok then ok, err = os.rename(temporary, path) end
  if not ok then
    os.remove(temporary)
    error("cannot write " .. path .. ": " .. tostring(err), 0)
  end
end

function M.remove(path)
  os.remove(path)
end

-- The path of a file named by a folder from the environment, or nil when
-- the variable is not set.
function M.in_folder(variable, name)
  local folder = os.getenv(variable)
  if not folder or folder == "" then return nil end
  return folder .. "/" .. name
end

return M
