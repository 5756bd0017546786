-- The phonebook as a directory feed for desk phones:
-- directory.lua?format=F&book=N&key=KEY, F one of yealink, snom, generic,
-- cisco, grandstream, polycom; without book every book.  Cisco feeds come
-- in pages of 32 (page=P), linked by soft keys.  Read-only, no login: the
-- feed key in the URL is the check (pbweb.feed_key).
local app = require "pbweb.app"
local cgi = require "pbweb.cgi"
local feed_key = require "pbweb.feed_key"
local feeds = require "pbcore.feeds"
local fields = require "pbcore.fields"

local PLAIN, XML = "text/plain; charset=utf-8", "text/xml; charset=utf-8"

-- This page's own address as the phone used it, for the links between pages.
local function own_url()
  local host = os.getenv("HTTP_HOST") or ""
  if not host:match("^[%w%.%-]+:?%d*$") and not host:match("^%[[%x:%.]+%]:?%d*$") then
    host = (os.getenv("SERVER_NAME") or "localhost") .. ":" .. (os.getenv("SERVER_PORT") or "80")
  end
  local scheme = os.getenv("HTTPS") == "on" and "https" or "http"
  return scheme .. "://" .. host .. (os.getenv("SCRIPT_NAME") or "/directory.lua")
end

app.run(function(request, pb)
  if not feed_key.accept(request) then return end
  local format = cgi.first(request.query, "format")
  local book, book_fits = feed_key.book(request)
  if not feeds.known(format) or not book_fits then
    return cgi.send_as(400, PLAIN, "Give format=" .. table.concat(feeds.formats, "|") ..
                                   " and, for one book, book=0 to 255.\n")
  end
  local books = feeds.books(pb, book)
  if not books then return cgi.send_as(404, PLAIN, "There is no book " .. book .. ".\n") end
  local key = cgi.first(request.query, "key")
  local base = own_url()
  local body = feeds.render(format, books, {
    page = fields.parse_integer(cgi.first(request.query, "page") or "1") or 1,
    page_url = function(n)
      return cgi.link(base, {{"format", format}, {"book", book}, {"key", key}, {"page", n}})
    end,
  })
  cgi.send_as(200, XML, body)
end)
