-- Adds an account of the pages, or gives an existing one a new password
-- (which ends its sessions): the password is the first line of standard
-- input.  scripts/serve.sh add-user NAME [--read-only] runs it with
-- PB_WEB_ACCOUNTS naming the accounts file.
local accounts = require "pbweb.accounts"

local name, option = arg[1], arg[2]
local function fail(text)
  io.stderr:write("add-user: ", text, "\n")
  os.exit(1)
end
if not accounts.valid_name(name) then fail("a user name is 1 to 32 letters, digits and . _ -") end
if option ~= nil and option ~= "--read-only" then fail("unknown option " .. option) end
local password = (io.stdin:read("*l") or ""):gsub("\r$", "")
if not password or password == "" then fail("no password on standard input") end
if #password < 8 then fail("the password is shorter than 8 characters") end
if #password > accounts.MAX_PASSWORD then fail("the password is longer than " .. accounts.MAX_PASSWORD .. " bytes") end
local replaced = accounts.store(accounts.make(name, password, option == "--read-only"))
print(string.format("%s account %s%s", replaced and "Changed the password of" or "Added", name,
                    replaced and " (its sessions have ended)" or (option and " (read-only)" or "")))
