-- What every request passes before a page runs: the Host it names must be
-- one the server was started for (no other site's name, as a rebinding
-- DNS name would give), a POST must not come from another site (Origin,
-- Sec-Fetch-Site), and every page but the few in NO_SESSION needs a login
-- session.  scripts/serve.sh runs enforce() through LUA_INIT before each
-- page script, and app.run calls it too; it checks once per request.  A
-- refused request gets its answer here and the process ends.
--
-- The server names what it accepts in its environment: PB_WEB_HOSTS (Host
-- values) and PB_WEB_ORIGINS (origins), each separated by blanks.
local accounts = require "pbweb.accounts"
local cgi = require "pbweb.cgi"
local current = require "pbweb.current"
local html = require "pbweb.html"
local sessions = require "pbweb.sessions"
local sha256 = require "pbweb.sha256"

local M = {}

-- The pages that need no session: the login itself, and the phone feeds
-- and the caller-ID lookup, which check a feed key of their own.
M.NO_SESSION = { ["login.lua"] = true, ["directory.lua"] = true, ["lookup.lua"] = true }

local function word_set(text)
  local set = {}
  for word in (text or ""):gmatch("%S+") do set[word] = true end
  return set
end

-- nil when the request may go on, else the reason it is refused.
function M.host_refusal(host, hosts)
  if not next(hosts) then return "The server names no address to answer for." end
  if not host or not hosts[host:lower()] then
    return "This server does not answer for the address " .. string.format("%q", host or "") .. "."
  end
  return nil
end

function M.cross_site_refusal(method, origin, fetch_site, origins)
  if method ~= "POST" then return nil end
  if origin and not origins[origin:lower()] then
    return "The form was sent from another site (" .. origin .. ")."
  end
  if fetch_site and fetch_site ~= "same-origin" and fetch_site ~= "none" then
    return "The form was sent from another site (Sec-Fetch-Site: " .. fetch_site .. ")."
  end
  return nil
end

-- The live session of a Cookie header whose account still exists with the
-- same password, or nil.
function M.session_of(cookie_header, now)
  local session = sessions.find(sessions.cookie_value(cookie_header, sessions.COOKIE), now)
  if not session then return nil end
  local account = accounts.find(session.user)
  if not account or not sha256.equal(accounts.stamp(account), session.stamp) then
    sessions.delete(session)
    return nil
  end
  session.read_only = account.read_only
  return session
end

-- The page's own name ("book.lua") from SCRIPT_NAME.
function M.script_name()
  return (os.getenv("SCRIPT_NAME") or ""):match("([^/]*)$")
end

-- The page and query to come back to after the login.
local function return_to()
  local query = os.getenv("QUERY_STRING") or ""
  return M.script_name() .. (query ~= "" and ("?" .. query) or "")
end

-- True when next names one of the pages (and nothing off the site).
function M.safe_return(next_page)
  return type(next_page) == "string" and
         (next_page:find("^[%w%-]+%.lua$") or next_page:find("^[%w%-]+%.lua%?[^%c]*$")) ~= nil
end

local function refuse(status, title, text, hint, extra)
  local body = html.message("error", text, hint)
  cgi.send(status, html.page(title, body), extra)
  io.stdout:flush()
  os.exit(0)
end

local checked = false

function M.enforce()
  if checked then return end
  checked = true
  local method = os.getenv("REQUEST_METHOD") or "GET"
  local problem = M.host_refusal(os.getenv("HTTP_HOST"), word_set(os.getenv("PB_WEB_HOSTS")))
  if problem then
    refuse(421, "Wrong address", problem, "Open the pages at the address that scripts/serve.sh printed.")
  end
  problem = M.cross_site_refusal(method, os.getenv("HTTP_ORIGIN"), os.getenv("HTTP_SEC_FETCH_SITE"),
                                 word_set(os.getenv("PB_WEB_ORIGINS")))
  if problem then
    refuse(403, "Form refused", problem .. " Nothing was changed.", "Send forms from the phonebook pages only.")
  end
  current.session = M.session_of(os.getenv("HTTP_COOKIE"), os.time())
  if current.session or M.NO_SESSION[M.script_name()] then return end
  if method == "GET" or method == "HEAD" then
    cgi.redirect(cgi.link("login.lua", { { "next", return_to() } }))
    io.stdout:flush()
    os.exit(0)
  end
  refuse(401, "Not logged in", "You are not logged in (or your session has ended), so nothing was changed.",
         "Log in again, then send the form from the page.")
end

return M
