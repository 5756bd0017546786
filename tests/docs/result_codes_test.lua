-- The result codes have one table, pbcore.results: the reference's table
-- (docs/reference.md, "Result codes"), the host store's diagnostics
-- (platform/sqlite_store/diagnostics.cpp with the codes of store_db.h) and
-- the host store's README (platform/sqlite_store/README.md, "Results")
-- must say the same.
--   LUA_PATH="core/?.lua;tests/core/?.lua;;" lua5.1 tests/docs/result_codes_test.lua SOURCE_DIR
local check_helpers = require "check"
local results = require "pbcore.results"
local source = assert(arg[1], "usage: result_codes_test.lua SOURCE_DIR")

local function read(path)
  return check_helpers.read_file(source .. "/" .. path)
end

local failures = 0
local function check(ok, what)
  if not ok then
    failures = failures + 1
    print("FAILED: " .. what)
  end
end

-- Markdown and quoting aside: `pbstore check` reads as 'pbstore check'.
local function plain(text)
  return (text:gsub("[`']", ""):gsub("%s+", " "):gsub("^ ", ""):gsub(" $", ""))
end

-- A text of the reference may add a remark in brackets to the table's.
local function says(documented, text)
  documented, text = plain(documented), plain(text)
  if documented == text then return true end
  local rest = documented:sub(#text + 1)
  return documented:sub(1, #text) == text and rest:find("^ %b()") ~= nil
end

local core = {}
for _, row in ipairs(results.TABLE) do core[row[1]] = row end

-- The reference's table.
local reference = read("docs/reference.md")
local section = reference:match("\n## Result codes\n(.-)\n## ")
check(section ~= nil, "docs/reference.md has a section Result codes")
local documented = {}
for code, meaning, action in (section or ""):gmatch("\n| (%d+) |([^|]*)|([^|]*)|") do
  documented[tonumber(code)] = true
  local row = core[tonumber(code)]
  check(row ~= nil, "the reference's code " .. code .. " is in pbcore.results")
  if row then
    check(says(meaning, row[2]), string.format("code %s: the reference says %q, pbcore.results %q", code,
                                               meaning, row[2]))
    check(says(action, row[3]), string.format("code %s: the reference's advice %q, pbcore.results %q", code,
                                              action, row[3]))
  end
end
for code in pairs(core) do check(documented[code], "the reference lists code " .. code) end

-- The store's diagnostics: describe() by the names of store_db.h.
local numbers = {}
for name, number in read("platform/sqlite_store/store_db.h"):gmatch("\n%s*([%w_]+) = (%d+),") do
  numbers[name] = tonumber(number)
end
local described = 0
for name, text in read("platform/sqlite_store/diagnostics.cpp"):gmatch('case ([%w_]+): return "([^"]*)";') do
  local code = numbers[name]
  check(code ~= nil, "store_db.h gives the code of " .. name)
  if code then
    described = described + 1
    check(core[code] and core[code][2] == text,
          string.format("the store's text of code %d is %q, pbcore.results %q", code, text,
                        core[code] and core[code][2] or "nothing"))
  end
end
check(described == 9, "the store describes its codes 0 to 8 (found " .. described .. ")")

-- The store's README: its table of results lists every code of store_db.h
-- but 0, each meaning as pbcore.results says it.
local readme = read("platform/sqlite_store/README.md")
local results_section = readme:match("\n## Results\n(.-)\n## ")
check(results_section ~= nil, "the store's README has a section Results")
local listed = {}
for code, meaning in (results_section or ""):gmatch("\n| (%d+) |([^|]*)|") do
  code = tonumber(code)
  listed[code] = true
  local row = core[code]
  check(row ~= nil, "the store README's code " .. code .. " is in pbcore.results")
  if row then
    check(says(meaning, row[2]), string.format("code %d: the store's README says %q, pbcore.results %q",
                                               code, meaning, row[2]))
  end
end
for _, code in pairs(numbers) do
  if code ~= 0 then check(listed[code], "the store's README lists code " .. code) end
end

if failures > 0 then
  print(failures .. " result code checks failed")
  os.exit(1)
end
print("result codes: ok")
