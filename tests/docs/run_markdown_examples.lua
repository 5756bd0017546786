-- Runs every ```lua block of the Markdown files named on the command line,
-- each in a fresh interpreter process (the first argument), so that the
-- examples of the README and the reference keep working as written.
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

local count, failures = 0, 0
for i = 2, #arg do
  for _, block in ipairs(blocks_of(arg[i])) do
    count = count + 1
    local file = assert(io.open(scratch, "w"))
    file:write(table.concat(block.lines, "\n"), "\n")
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
