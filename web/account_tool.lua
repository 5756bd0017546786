-- The accounts of the pages, for scripts/serve.sh (PB_WEB_ACCOUNTS names
-- the accounts file):
--   account_tool.lua add NAME [--read-only]   adds the account, or gives it
--                                             a new password (which ends its
--                                             sessions): the first line of
--                                             standard input
--   account_tool.lua remove NAME              removes it (and so ends its
--                                             sessions)
local accounts = require "pbweb.accounts"

local command, name, option = arg[1], arg[2], arg[3]
local function fail(text)
  io.stderr:write(command == "remove" and "remove-user: " or "add-user: ", text, "\n")
  os.exit(1)
end
if not accounts.valid_name(name) then fail("a user name is 1 to 32 letters, digits and . _ -") end

if command == "remove" then
  if option ~= nil then fail("unknown option " .. option) end
  if not accounts.remove(name) then fail("there is no account " .. name) end
  print("Removed account " .. name .. " (its sessions have ended)")
  os.exit(0)
end

if option ~= nil and option ~= "--read-only" then fail("unknown option " .. option) end
local password = (io.stdin:read("*l") or ""):gsub("\r$", "")
if password == "" then fail("no password on standard input") end
if #password < 8 then fail("the password is shorter than 8 characters") end
if #password > accounts.MAX_PASSWORD then fail("the password is longer than " .. accounts.MAX_PASSWORD .. " bytes") end
local replaced = accounts.store(accounts.make(name, password, option == "--read-only"))
print(string.format("%s account %s%s", replaced and "Changed the password of" or "Added", name,
                    replaced and " (its sessions have ended)" or (option and " (read-only)" or "")))
