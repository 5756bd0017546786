-- Reading and writing the small files the phone features keep beside the
-- database.  A file is replaced as a whole: the new text goes to a file of
-- its own in the same folder, which is then renamed over the old one, so a
-- reader sees the old text or the new, never half of one.
local files = {}

files.NO_SUCH_FILE = 2  -- ENOENT

-- The text of a file, or nil, the reason and the system's error number.
function files.read(path)
  local file, problem, code = io.open(path, "rb")
  if not file then return nil, problem, code end
  local text = file:read("*a")
  file:close()
  return text or ""
end

local function shell_quote(word)
  return "'" .. word:gsub("'", "'\\''") .. "'"
end

-- A name for a new file beside path that no other writer picks.
local counter = 0
local function scratch_name(path)
  counter = counter + 1
  local address = tostring({}):match("0x(%x+)") or tostring(counter)
  return string.format("%s.%s-%d-%d.new", path, address, os.time(), counter)
end

local function same_status(status)
  return status == 0 or status == true
end

-- Replaces the file at path with text.  With private true the new file is
-- made readable by its owner only (mode 0600) before the text goes in.
-- Returns true, or nil and the reason.
function files.replace(path, text, private)
  local scratch = scratch_name(path)
  local file, problem = io.open(scratch, "wb")
  if not file then return nil, problem end
  if private and not same_status(os.execute("chmod 600 " .. shell_quote(scratch))) then
    file:close()
    os.remove(scratch)
    return nil, "cannot make " .. scratch .. " private (chmod 600)"
  end
  local written, write_problem = file:write(text)
  local closed, close_problem = file:close()
  if not written or not closed then
    os.remove(scratch)
    return nil, write_problem or close_problem or ("cannot write " .. scratch)
  end
  local renamed, rename_problem = os.rename(scratch, path)
  if not renamed then
    os.remove(scratch)
    return nil, rename_problem
  end
  return true
end

return files
