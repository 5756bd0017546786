-- The phone features over the module and the SQLite store, each figure
-- beside the baseline measured in the same run and its goal (a missed goal
-- is marked MISSED):
--   a caller-ID lookup in a 10,000-entry book once its index is built: at
--     most 1 ms (the whole pbhost.caller_id.find a page or pbl makes: the
--     book list, the cache file read, the search), and the search alone;
--   the index built from the book's entries: at most half a read_book of
--     the book (and, for information, the whole rebuild: read, index, file);
--   a 1,000-entry feed read and rendered: at most 2x the read alone.
-- Times are CPU seconds of this process (os.clock); each ratio is the
-- median of several runs of the pair (baseline, subject), run one after
-- the other so that both see the same load of a shared machine.  Run by scripts/bench.sh in a private IPC namespace over a new
-- store:
--   lua5.1 bench/phones_bench.lua SOURCE_DIR   (LUA_CPATH naming the module)
local source = arg[1] or "."
package.path = source .. "/core/?.lua;" .. source .. "/bench/?.lua;" .. package.path
local caller_id = require "pbhost.caller_id"
local feeds = require "pbcore.feeds"
local lookup = require "pbcore.lookup"
local numbers = require "pbcore.numbers"
local places = require "pbhost.places"
local timing = require "lua_timing"
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the selection area cannot be attached")

local goals = timing.goals()
local verdict, measure, compare = goals.verdict, timing.measure, timing.compare

local function fill(name, count)
  local rc, book = pb.create_book(name, -1)
  assert(rc == 0, "create_book: " .. rc)
  for i = 1, count do
    assert(pb.write_entry({name = string.format("Person %05d %s", i, name), numbers = {
      {number = string.format("+49 30 %07d", i), type = "work"},
      {number = string.format("0151 %07d", i), type = "mobile"}}}, book) == 0)
  end
  return book
end

local big = fill("Ten thousand", 10000)
local small = fill("One thousand", 1000)
local settings = assert(numbers.settings({}))
local ms = function(seconds) return seconds * 1000 end

-- Index build against read_book -----------------------------------------
local function read_big() return pb.read_book(0, 0, pb.sort_by_name, big) end
assert(#read_big() == 10000)
local read_time, build_time, build_ratio = compare(9, read_big, function(entries)
  lookup.index_chunks({}, big, entries, settings)
end)
local cache = places.lookup_cache()
local _, rebuild_time, rebuild_ratio = compare(5, read_big, function()
  os.remove(cache)
  assert(caller_id.find(pb, "+49 30 0004711", big))
end)
print(string.format("read_book of 10,000 entries     %8.2f ms  (baseline)", ms(read_time)))
print(string.format("index built from them           %8.2f ms  ratio %.2f (goal <= 0.50)  %s", ms(build_time),
                    build_ratio, verdict(build_ratio <= 0.5)))
print(string.format("whole rebuild (read, index, file) %6.2f ms  ratio %.2f (for information)", ms(rebuild_time),
                    rebuild_ratio))

-- Lookups once the index is built ------------------------------------------
assert(caller_id.find(pb, "+49 30 0000001"))
local asked = {}
for i = 1, 200 do
  local n = (i * 7919) % 10000 + 1
  if i % 4 == 0 then asked[i] = string.format("030 %07d", n)           -- exact, national form
  elseif i % 4 == 1 then asked[i] = string.format("%07d", n)           -- suffix, 7 digits
  elseif i % 4 == 2 then asked[i] = string.format("+49 151 %07d", n)   -- exact
  else asked[i] = string.format("+44 20 %08d", n) end                  -- no match
end
local function ask_all(find)
  for i = 1, #asked do find(asked[i]) end
end
local found_count = 0
for i = 1, #asked do
  if caller_id.find(pb, asked[i], big) then found_count = found_count + 1 end
end
assert(found_count == 150, "lookups found " .. found_count .. " of 150")
local whole = measure(5, 1, function() ask_all(function(n) return caller_id.find(pb, n) end) end) / #asked
local text = assert(io.open(cache, "rb")):read("*a")
local search = measure(5, 5, function() ask_all(function(n) return lookup.find({text}, n, settings) end) end) / #asked
print(string.format("lookup, index built (whole)     %8.3f ms  (goal <= 1 ms)  %s", ms(whole), verdict(whole <= 0.001)))
print(string.format("lookup, the search alone        %8.3f ms  (goal <= 1 ms)  %s", ms(search), verdict(search <= 0.001)))

-- A 1,000-entry feed ---------------------------------------------------------
local function read_small() return pb.read_book(0, 0, pb.sort_by_name, small) end
print(string.format("read_book of 1,000 entries      %8.2f ms  (baseline)", ms(measure(9, 5, read_small))))
for _, format in ipairs(feeds.formats) do
  local _, served, ratio = compare(15, read_small, function()
    local body = feeds.render(format, feeds.books(pb, small), {page = 1, page_url = function(n) return "p" .. n end})
    assert(#body > 0)
  end)
  print(string.format("feed %-12s read + rendered %7.2f ms  ratio %.2f (goal <= 2.00)  %s", format, ms(served),
                      ratio, verdict(ratio <= 2)))
end

print(string.format("phone goals missed: %d", goals.missed()))
