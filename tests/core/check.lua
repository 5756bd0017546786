-- A small checking helper for the core's tests: case() runs a group under
-- pcall, same() compares values deeply, finish() reports and exits.
local check = {}

local passed, failed = 0, 0

function check.same(actual, expected, path)
  path = path or "value"
  if type(expected) ~= "table" then
    if actual ~= expected then
      error(string.format("%s: got %s, expected %s", path, tostring(actual), tostring(expected)), 0)
    end
    return
  end
  if type(actual) ~= "table" then error(path .. ": got " .. tostring(actual) .. ", expected a table", 0) end
  for k, v in pairs(expected) do check.same(actual[k], v, path .. "." .. tostring(k)) end
  for k in pairs(actual) do
    if expected[k] == nil then error(path .. "." .. tostring(k) .. ": unexpected " .. tostring(actual[k]), 0) end
  end
end

-- True when text contains the plain word.
function check.mentions(text, word, what)
  if type(text) ~= "string" or not text:find(word, 1, true) then
    error(string.format("%s: %s does not mention %q", what or "text", tostring(text), word), 0)
  end
end

function check.case(name, f)
  local ok, err = pcall(f)
  if ok then passed = passed + 1 else failed = failed + 1; print("FAIL " .. name .. ": " .. tostring(err)) end
end

-- The whole content of a file.
function check.read_file(path)
  local file = assert(io.open(path, "rb"))
  local content = file:read("*a")
  file:close()
  return content
end

function check.finish()
  print(string.format("%d passed, %d failed", passed, failed))
  os.exit(failed == 0 and 0 or 1)
end

return check
