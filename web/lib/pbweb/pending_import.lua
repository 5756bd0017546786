-- An uploaded contacts file between its preview and its confirmation.
-- Nothing is written to the phonebook before the confirmation, so the
-- file waits in the folder PB_WEB_IMPORTS (made by scripts/serve.sh, which
-- empties it on every start): one file per login session, named by a hash
-- of the session's key, which a new upload of the session replaces.  Each
-- upload gets a random id that its preview's form carries, so that a
-- preview left open in another tab never confirms a later upload.
local current = require "pbweb.current"
local files = require "pbhost.files"
local random = require "pbweb.random"
local sha256 = require "pbweb.sha256"

local M = {}

local FORMAT = "pbweb-import 1"

-- The folder of the waiting uploads, or nil (the tests point it elsewhere).
function M.folder()
  local named = os.getenv("PB_WEB_IMPORTS")
  if named and named ~= "" then return named end
  return nil
end
local function folder() return M.folder() end

local function path_of(dir)
  local session = current.session and current.session.key or ""
  return dir .. "/import-" .. sha256.hmac_hex("pending import", session):sub(1, 32)
end

local function escape(text)
  return (text:gsub("[%c%%%s]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function unescape(text)
  return (text:gsub("%%(%x%x)", function(hex) return string.char(tonumber(hex, 16)) end))
end

-- Keeps an upload: {book =, format = "vcard" | "csv", filename =, data =}.
-- Returns its id, or nil and the reason.
function M.keep(upload)
  local dir = folder()
  if not dir then return nil, "the server has no folder for uploads (PB_WEB_IMPORTS)" end
  local id = random.hex(16)
  local head = string.format("%s id=%s book=%d format=%s filename=%s\n", FORMAT, id, upload.book, upload.format,
                             escape(upload.filename))
  local kept, problem = files.replace(path_of(dir), head .. upload.data, true)
  if not kept then return nil, problem end
  return id
end

-- The upload with this id, or nil when the session has none with it.
function M.take(id)
  local dir = folder()
  if not dir or type(id) ~= "string" or not id:find("^%x+$") then return nil end
  local text = files.read(path_of(dir))
  if not text then return nil end
  local line_end = text:find("\n", 1, true)
  local head = line_end and text:sub(1, line_end - 1) or ""
  local kept_id, book, format, filename =
    head:match("^" .. FORMAT:gsub("%p", "%%%0") .. " id=(%x+) book=(%d+) format=(%a+) filename=(%S*)$")
  if kept_id ~= id then return nil end
  return { book = tonumber(book), format = format, filename = unescape(filename), data = text:sub(line_end + 1) }
end

-- Forgets the session's upload.
function M.drop()
  local dir = folder()
  if dir then os.remove(path_of(dir)) end
end

return M
