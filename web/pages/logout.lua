-- Ends the session (POST, from the button in every page's header).
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local current = require "pbweb.current"
local sessions = require "pbweb.sessions"

app.run(function(request)
  if not app.accept_post(request, "logout") then return end
  sessions.delete(current.session)
  current.session = nil
  cgi.redirect("login.lua?note=out", { sessions.clear_cookie(sessions.secure()) })
end, true)
