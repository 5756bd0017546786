-- The check of the pages that phones and PBXs fetch without a login (the
-- directory feeds and the caller-ID lookup): the URL's key= must be the
-- feed key (pbhost.feed_key: a file of the phone features' folder, apart
-- from the form secret).  A wrong or missing key gets 403, no key file 503;
-- both answer in plain text and say nothing about the key.  Also the
-- pages' optional book= parameter.
local cgi = require "pbweb.cgi"
local fields = require "pbcore.fields"
local key_file = require "pbhost.feed_key"
local sha256 = require "pbweb.sha256"

local M = {}

local PLAIN = "text/plain; charset=utf-8"

-- True when the request carries the feed key; otherwise sends the refusal
-- and returns false.
function M.accept(request)
  local key, problem = key_file.read()
  if not key then
    io.stderr:write("feed key: ", tostring(problem), "\n")
    cgi.send_as(503, PLAIN, "The feed key is missing: start the server with scripts/serve.sh, or run 'pbl feed-key --new'.\n")
    return false
  end
  if not sha256.equal(cgi.first(request.query, "key"), key) then
    cgi.send_as(403, PLAIN, "Wrong or missing key.\n")
    return false
  end
  return true
end

-- The book of book= (nil when absent) and true, or false when book= is not
-- a book id.
function M.book(request)
  local given = cgi.first(request.query, "book")
  if not given then return nil, true end
  local book = fields.parse_integer(given)
  if not book or fields.integer_problem(book, "book", "book") then return nil, false end
  return book, true
end

return M
