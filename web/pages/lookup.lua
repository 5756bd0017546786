-- Caller-ID lookup for a PBX: lookup.lua?number=NUMBER&key=KEY answers the
-- name of the entry the number belongs to as plain text (the name and one
-- line end), or an empty body and 404 when no entry matches; with
-- format=json one object.  book=N looks in one book only.  No login: the
-- feed key in the URL is the check (pbweb.feed_key).
local app = require "pbweb.app"
local caller_id = require "pbhost.caller_id"
local cgi = require "pbweb.cgi"
local feed_key = require "pbweb.feed_key"

local PLAIN, JSON = "text/plain; charset=utf-8", "application/json"

local function json_text(s)
  return '"' .. s:gsub('[%z\1-\31"\\]', function(c)
    if c == '"' or c == "\\" then return "\\" .. c end
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end

local function answer_json(status, found, number)
  if not found then
    return cgi.send_as(status, JSON, '{"found":false,"number":' .. json_text(number) .. '}\n')
  end
  cgi.send_as(status, JSON, string.format('{"found":true,"name":%s,"book":%d,"uid":%d,"match":%s}\n',
                                          json_text(found.name), found.book, found.uid, json_text(found.match)))
end

-- The number as the PBX sent it.  PBXs put the caller's number into the
-- URL as it is, so a leading "+" arrives unencoded, which form decoding
-- would turn into a blank: a leading "+" of this parameter stays "+".
local function number_of(request)
  local raw = ("&" .. (os.getenv("QUERY_STRING") or "")):match("&number=([^&]*)")
  if not raw then return cgi.first(request.query, "number") or "" end
  return cgi.parse_urlencoded("number=" .. raw:gsub("^%+", "%%2B")).number[1]
end

app.run(function(request, pb)
  if not feed_key.accept(request) then return end
  local number = number_of(request)
  local as_json = cgi.first(request.query, "format") == "json"
  local book, book_fits = feed_key.book(request)
  if number:match("^%s*$") or not book_fits then
    return cgi.send_as(400, PLAIN, "Give number=NUMBER (and book=0 to 255 for one book).\n")
  end
  local found, problem = caller_id.find(pb, number, book)
  if problem then
    io.stderr:write("lookup.lua: ", problem, "\n")
    return cgi.send_as(500, PLAIN, "The number settings cannot be read.\n")
  end
  if as_json then return answer_json(found and 200 or 404, found, number) end
  if not found or found.name == "" then return cgi.send_as(404, PLAIN, "") end
  -- One line: a line end or other control character in a name becomes a blank.
  cgi.send_as(200, PLAIN, found.name:gsub("[%z\1-\31\127]", " ") .. "\n")
end)
