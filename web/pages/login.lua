-- The login: GET shows the form, POST checks the user name and the
-- password (slowly, by design) and starts a session, then goes on to the
-- page that asked for the login.  Failed tries are counted per name, and
-- after a few the name has to wait (pbweb.throttle).
local accounts = require "pbweb.accounts"
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local gate = require "pbweb.gate"
local html = require "pbweb.html"
local sessions = require "pbweb.sessions"
local throttle = require "pbweb.throttle"
local h = html.escape

local function show(status, next_page, user, message, extra)
  local body = table.concat({
    message or "",
    '<form method="post" accept-charset="utf-8" action="login.lua" class="login">\n',
    '<input type="hidden" name="next" value="', h(next_page), '">\n',
    '<p><label for="user">User name</label> <input name="user" id="user" value="', h(user),
    '" autocomplete="username" required autofocus></p>\n',
    '<p><label for="password">Password</label> <input type="password" name="password" id="password"',
    ' autocomplete="current-password" required></p>\n',
    '<p><button type="submit">Log in</button></p>\n</form>\n',
  })
  cgi.send(status, html.page("Log in", body), extra)
end

local function attempt(request)
  local form = request.form
  local next_page = cgi.first(form, "next") or ""
  if not gate.safe_return(next_page) then next_page = "index.lua" end
  local user = (cgi.first(form, "user") or ""):match("^%s*(.-)%s*$")
  if not accounts.valid_name(user) then
    return show(401, next_page, "", html.message("error", "The user name or the password is wrong.",
                                                 "Names are letters, digits and . _ - only."))
  end
  local now = os.time()
  local wait = throttle.wait(user, now)
  if wait > 0 then
    return show(429, next_page, user,
                html.message("error", string.format("Too many failed logins for %s: wait %d seconds, then try again.",
                                                    user, wait), "The password was not checked."),
                { "Retry-After: " .. wait })
  end
  local account = accounts.find(user)
  if not accounts.verify(account, cgi.first(form, "password")) then
    throttle.failed(user, now)
    return show(401, next_page, user, html.message("error", "The user name or the password is wrong.",
                                                   "Check both and try again."))
  end
  throttle.succeeded(user)
  local cookie = sessions.create(user, accounts.stamp(account), now)
  cgi.redirect(next_page, { sessions.set_cookie(cookie, sessions.secure()) })
end

app.run(function(request)
  if request.method == "POST" then
    if request.refused then return show(400, "index.lua", "", html.message("error", request.refused)) end
    return attempt(request)
  end
  local next_page = cgi.first(request.query, "next") or ""
  if not gate.safe_return(next_page) then next_page = "index.lua" end
  local note = cgi.first(request.query, "note") == "out" and html.message("ok", "You are logged out.") or nil
  show(200, next_page, "", note)
end, true)
