-- Running the pbl launcher in the client's tests as a user would: each
-- command a new process, its output caught in scratch files.
--   local runner = require("pbl_runner").new(pbl, check)
--   runner.run(...)       -> exit status, stdout, stderr
--   runner.run_json(...)  -> exit status, the decoded JSON lines, stderr
-- runner.prefix (default "") stands before the command: an environment
-- setting, for checks that need a store of their own.  runner.scratch
-- names the scratch files (add a suffix for more).
local json = require "pbclient.json"

local pbl_runner = {}

function pbl_runner.read_all(path)
  local file = io.open(path, "rb")
  if not file then return "" end
  local content = file:read("*a")
  file:close()
  return content
end

function pbl_runner.quote(word)
  return "'" .. word:gsub("'", "'\\''") .. "'"
end

-- check(condition, what, detail) reports a failed check.
function pbl_runner.new(pbl, check)
  local read_all, quote = pbl_runner.read_all, pbl_runner.quote
  local runner = {prefix = "", scratch = os.tmpname(), read_all = read_all, quote = quote}

  function runner.run(...)
    local words = {}
    for i, word in ipairs({...}) do words[i] = quote(word) end
    local scratch = runner.scratch
    local status = os.execute(runner.prefix .. quote(pbl) .. " " .. table.concat(words, " ") ..
                              " >" .. scratch .. ".out 2>" .. scratch .. ".err")
    -- lua5.1: the wait status; LuaJIT may give the exit code or true/false.
    if status == true then status = 0 elseif status == false then status = 1 end
    if status > 255 then status = math.floor(status / 256) end
    return status, read_all(scratch .. ".out"), read_all(scratch .. ".err")
  end

  function runner.run_json(...)
    local status, out, err = runner.run("--json", ...)
    local records = {}
    for line in out:gmatch("[^\n]+") do
      local ok, value = pcall(json.decode, line)
      check(ok, "a JSON line: " .. line, value)
      records[#records + 1] = ok and value or {}
    end
    return status, records, err
  end

  return runner
end

return pbl_runner
