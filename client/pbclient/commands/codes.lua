-- Quickdial and vanity codes of the selected book, and a free quickdial.
local function users(ctx, attribute, key_of)
  local by_key = {}
  for _, entry in ipairs(ctx.pb.read_book(0, 0, ctx.pb.sort_by_name, ctx.pb.get_book_id())) do
    for _, record in ipairs(entry.numbers or {}) do
      local key = record[attribute] and key_of(record[attribute])
      if key then
        by_key[key] = by_key[key] or {}
        table.insert(by_key[key], (entry.name or "?") .. " " .. record.number)
      end
    end
  end
  return by_key
end

-- The keypad digits of a vanity code written in capitals.
local keypad = {}
for digit, letters in pairs({["2"] = "ABC", ["3"] = "DEF", ["4"] = "GHI", ["5"] = "JKL",
                             ["6"] = "MNO", ["7"] = "PQRS", ["8"] = "TUV", ["9"] = "WXYZ"}) do
  for letter in letters:gmatch(".") do keypad[letter] = digit end
end
local function digits_of(vanity)
  return (vanity:sub(1, 8):gsub("%u", keypad))
end

local function sorted_keys(set, numeric)
  local keys = {}
  for key in pairs(set) do keys[#keys + 1] = key end
  table.sort(keys, function(a, b)
    if numeric and tonumber(a) and tonumber(b) and tonumber(a) ~= tonumber(b) then
      return tonumber(a) < tonumber(b)
    end
    return a < b
  end)
  return keys
end

-- A table of the codes of a set with the entries whose numbers use them.
local function code_table(title, key, set_of, attribute, key_of, numeric)
  return function(ctx)
    local by_key = users(ctx, attribute, key_of)
    local rows = {}
    for _, code in ipairs(sorted_keys(set_of(ctx.pb), numeric)) do
      rows[#rows + 1] = {[key] = code, used_by = table.concat(by_key[code] or {}, "; "),
                         json = {[key] = code, used_by = by_key[code] or {}}}
    end
    ctx.out:table({{title, key}, {"USED BY", "used_by"}}, rows)
    return ctx.ok
  end
end

local quickdials = code_table("CODE", "code", function(pb) return pb.get_all_quickdials() end,
                              "code", tostring, true)
local vanity = code_table("DIGITS", "digits", function(pb) return pb.get_all_vanity_codes() end,
                          "vanity", digits_of, false)

local function free_quickdial(ctx)
  local code = ctx.pb.find_free_quickdial()
  if code == -1 then return ctx:problem("no quickdial code is free") end
  ctx.out:record({free_quickdial = code}, function() return "free quickdial: " .. code end)
  return ctx.ok
end

local selected_only = "Works on the selected book ('pbl select BOOK' changes it for the whole machine)."
return {
  {name = "quickdials", run = quickdials, usage = "pbl quickdials",
   summary = "The quickdial codes in use in the selected book, with their numbers.",
   help = selected_only},
  {name = "vanity-codes", run = vanity, usage = "pbl vanity-codes",
   summary = "The vanity codes in use in the selected book, as keypad digits.",
   help = selected_only .. "\nOnly capital letters map to keypad digits."},
  {name = "free-quickdial", run = free_quickdial, usage = "pbl free-quickdial",
   summary = "A quickdial code that no number uses.",
   help = "The store reports the lowest code from 1 to 99 that no number of any book uses."},
}
