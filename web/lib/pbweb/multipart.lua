-- A multipart/form-data body (RFC 7578), as a browser sends a form with a
-- file: the fields as cgi.parse_urlencoded gives them (each name maps to
-- the list of its values) and the files by field name ({filename, type,
-- data}).  Only what the pages' upload form sends is read: parts with a
-- Content-Disposition of form-data and a name.
local M = {}

-- The boundary of a Content-Type header value, or nil.
function M.boundary(content_type)
  local value = content_type:match(";%s*[Bb][Oo][Uu][Nn][Dd][Aa][Rr][Yy]=([^;]+)")
  if not value then return nil end
  value = value:gsub("^%s+", ""):gsub("%s+$", "")
  local quoted = value:match('^"(.*)"$')
  value = quoted or value
  if value == "" or #value > 70 then return nil end
  return value
end

local function disposition(headers)
  for line in headers:gmatch("[^\r\n]+") do
    local name, value = line:match("^([%w%-]+):%s*(.*)$")
    if name and name:lower() == "content-disposition" and value:lower():find("^form%-data") then
      return value:match('[; ]name="([^"]*)"'), value:match('[; ]filename="([^"]*)"')
    end
  end
end

local function content_type_of(headers)
  for line in headers:gmatch("[^\r\n]+") do
    local name, value = line:match("^([%w%-]+):%s*(.*)$")
    if name and name:lower() == "content-type" then return value end
  end
end

-- Where the delimiter that ends a part starts: the boundary with a line
-- end or the closing "--" after it (the same letters inside a part's data
-- with anything else after them do not end it).
local function next_delimiter(body, delimiter, from)
  while true do
    local at = body:find(delimiter, from, true)
    if not at then return nil end
    local after = body:sub(at + #delimiter, at + #delimiter + 1)
    if after == "\r\n" or after == "--" then return at end
    from = at + 1
  end
end

-- fields, files; or nil and a message for a body that is not one.
function M.parse(body, boundary)
  local delimiter = "--" .. boundary
  local fields, files = {}, {}
  local at = body:find(delimiter, 1, true)
  if not at then return nil, "the form's body has no parts" end
  at = at + #delimiter
  while true do
    if body:sub(at, at + 1) == "--" then return fields, files end
    if body:sub(at, at + 1) ~= "\r\n" then return nil, "a part of the form does not start as it should" end
    local head_end = body:find("\r\n\r\n", at + 2, true)
    if not head_end then return nil, "a part of the form has no end of its headers" end
    local headers = body:sub(at + 2, head_end - 1)
    local next_at = next_delimiter(body, "\r\n" .. delimiter, head_end + 4)
    if not next_at then return nil, "a part of the form has no end" end
    local data = body:sub(head_end + 4, next_at - 1)
    local name, filename = disposition(headers)
    if name then
      if filename then
        files[name] = { filename = filename, type = content_type_of(headers), data = data }
      else
        local values = fields[name]
        if not values then values = {}; fields[name] = values end
        values[#values + 1] = data
      end
    end
    at = next_at + 2 + #delimiter
  end
end

return M
