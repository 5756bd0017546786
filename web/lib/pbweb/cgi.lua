-- The request and the response of a CGI page: the query and an
-- application/x-www-form-urlencoded body parsed into parameters (each name
-- maps to the list of its values), and responses written with the headers
-- that every page sends.
local core_text = require "pbcore.text"
local multipart = require "pbweb.multipart"

local M = {}

-- Bodies above this size are refused; the largest form is a few KiB.
M.max_body = 65536

local function unescape(text)
  text = text:gsub("+", " ")
  return (text:gsub("%%(%x%x)", function(hex) return string.char(tonumber(hex, 16)) end))
end

function M.parse_urlencoded(text)
  local params = {}
  for pair in text:gmatch("[^&]+") do
    local name, value = pair:match("^([^=]*)=?(.*)$")
    name = unescape(name)
    local values = params[name]
    if not values then values = {}; params[name] = values end
    values[#values + 1] = unescape(value)
  end
  return params
end

-- The first value of a parameter, or nil.
function M.first(params, name)
  local values = params[name]
  return values and values[1]
end

-- Every value of a parameter (an empty list when it is missing).
function M.all(params, name)
  return params[name] or {}
end

-- A value made safe in a URL; a number with all its digits
-- (pbcore.text.number).
function M.escape_url(value)
  if type(value) == "number" then value = core_text.number(value) end
  return (tostring(value):gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", c:byte()) end))
end

-- "page.lua?a=1&b=2" from a script name and a list of {name, value} pairs
-- (pairs whose value is nil are left out).
function M.link(script, pairs_list)
  local parts = {}
  for _, pair in ipairs(pairs_list or {}) do
    if pair[2] ~= nil then parts[#parts + 1] = M.escape_url(pair[1]) .. "=" .. M.escape_url(pair[2]) end
  end
  if #parts == 0 then return script end
  return script .. "?" .. table.concat(parts, "&")
end

-- A page that takes a file (a multipart/form-data form) sets the largest
-- body it takes here; every other page takes web forms only.
M.max_upload = nil

local function read_upload(request, content_type, length)
  local boundary = multipart.boundary(content_type)
  if not boundary then
    request.refused = "The form was sent without the boundary of its parts."
  elseif length < 0 or length > M.max_upload then
    request.refused = string.format("The file is too large: at most %d KiB can be sent.", math.floor(M.max_upload / 1024))
    request.too_large = true
  else
    local fields, files = multipart.parse(length > 0 and (io.stdin:read(length) or "") or "", boundary)
    if not fields then request.refused = "The form's body is malformed: " .. files .. "." end
    request.form, request.files = fields or {}, fields and files or {}
  end
end

-- The request: method, query parameters, form parameters (POST only), the
-- files of a page that takes them, and the reason when the body was
-- refused.
function M.request()
  local request = {
    method = os.getenv("REQUEST_METHOD") or "GET",
    query = M.parse_urlencoded(os.getenv("QUERY_STRING") or ""),
    form = {},
    files = {},
  }
  if request.method == "POST" then
    local content_type = (os.getenv("CONTENT_TYPE") or ""):lower()
    local length = tonumber(os.getenv("CONTENT_LENGTH") or "0") or -1
    if M.max_upload and content_type:find("^multipart/form%-data") then
      read_upload(request, os.getenv("CONTENT_TYPE"), length)
    elseif not content_type:find("^application/x%-www%-form%-urlencoded") then
      request.refused = "The form was not sent as a web form (application/x-www-form-urlencoded)."
    elseif length < 0 or length > M.max_body then
      request.refused = "The form is too large."
    else
      request.form = M.parse_urlencoded(length > 0 and (io.stdin:read(length) or "") or "")
    end
  end
  return request
end

local STATUS = {
  [200] = "OK", [303] = "See Other", [400] = "Bad Request", [401] = "Unauthorized", [403] = "Forbidden",
  [404] = "Not Found", [405] = "Method Not Allowed", [409] = "Conflict", [413] = "Content Too Large",
  [421] = "Misdirected Request",
  [429] = "Too Many Requests",
  [500] = "Internal Server Error", [503] = "Service Unavailable",
}

local function write_head(status, extra, content_type)
  io.write("Status: ", status, " ", STATUS[status] or "", "\r\n",
           "Content-Type: ", content_type or "text/html; charset=utf-8", "\r\n",
           "Cache-Control: no-store\r\n",
           "X-Content-Type-Options: nosniff\r\n",
           "Referrer-Policy: same-origin\r\n",
           "Content-Security-Policy: default-src 'self'; form-action 'self'; frame-ancestors 'none'\r\n")
  for _, header in ipairs(extra or {}) do io.write(header, "\r\n") end
  io.write("\r\n")
end

function M.send(status, body, extra)
  write_head(status, extra)
  io.write(body)
end

-- A response that is not a page (plain text, XML, JSON for phones and PBXs).
function M.send_as(status, content_type, body, extra)
  write_head(status, extra, content_type)
  io.write(body)
end

-- After a change: the browser loads the given page with GET.
function M.redirect(location, extra)
  local headers = { "Location: " .. location }
  for _, header in ipairs(extra or {}) do headers[#headers + 1] = header end
  write_head(303, headers)
end

return M
