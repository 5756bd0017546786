-- Runs every ```lua block of the Markdown files named on the command line,
-- each in a fresh interpreter process (the first argument), so that the
-- examples of the README and the reference keep working as written.
-- A line print(...) --> EXPECTED is a claim: the printed values, joined by
-- blanks, must read EXPECTED (blanks of any width; a remark in brackets at
-- its end is not part of it), or the block fails.
-- Prints "markdown examples: ok (N blocks)" when all of them ran.
local interpreter = assert(arg[1], "usage: run_markdown_examples.lua INTERPRETER FILE...")
local scratch = os.tmpname()

local function blocks_of(path)
  local file = assert(io.open(path, "r"))
  local text = file:read("*a")
  file:close()
  local found, line_number = {}, 0
  local current
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    line_number = line_number + 1
    if current then
      if line:match("^```%s*$") then
        found[#found + 1] = current
        current = nil
      else
        current.lines[#current.lines + 1] = line
      end
    elseif line:match("^```lua%s*$") then
      current = {path = path, line = line_number, lines = {}}
    end
  end
  return found
end

-- Defines expect(line, expected, ...) on the first line of the block, so
-- that the block's own line numbers stay.
local prelude = 'local function expect(line, expected, ...) ' ..
  'local got = {} for i = 1, select("#", ...) do got[i] = tostring((select(i, ...))) end ' ..
  'print(...) ' ..
  'local want = expected:gsub("%s*%b()%s*$", ""):gsub("%s+", " ") ' ..
  'local have = table.concat(got, " "):gsub("%s+", " ") ' ..
  'if have ~= want then error(string.format("line %d printed %q, the text says %q", line, have, want), 2) end ' ..
  'end '

-- The block's text with each claim made a check.
local function checked(lines)
  local out = {}
  for i, line in ipairs(lines) do
    local indent, call, expected = line:match("^(%s*)print(%b())%s*%-%->%s*(.-)%s*$")
    if indent then
      line = string.format("%sexpect(%d, %q, %s)", indent, i, expected, call:sub(2, -2))
    end
    out[i] = line
  end
  out[1] = prelude .. (out[1] or "")
  return table.concat(out, "\n")
end

local count, failures = 0, 0
for i = 2, #arg do
  for _, block in ipairs(blocks_of(arg[i])) do
    count = count + 1
    local file = assert(io.open(scratch, "w"))
    file:write(checked(block.lines), "\n")
    file:close()
    local output_file = scratch .. ".out"
    local status = os.execute(interpreter .. " " .. scratch .. " >" .. output_file .. " 2>&1")
    local output = ""
    local result = io.open(output_file, "r")
    if result then output = result:read("*a"); result:close() end
    os.remove(output_file)
    if os.getenv("PBL_SHOW_EXAMPLES") then
      io.write(string.format("-- %s:%d\n%s", block.path, block.line, output))
    end
    -- lua5.1 gives the exit status as a number, LuaJIT as true/false.
    local ok = status == 0 or status == true
    if not ok then
      failures = failures + 1
      io.write(string.format("FAILED %s:%d\n%s\n", block.path, block.line, output))
    end
  end
end
os.remove(scratch)
if failures > 0 then
  io.write(string.format("%d of %d markdown examples failed\n", failures, count))
  os.exit(1)
end
io.write(string.format("markdown examples: ok (%d blocks)\n", count))
