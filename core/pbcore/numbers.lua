-- Phone numbers as caller-ID matching needs them: one written form for the
-- many ways people and exchanges write the same number.
--
-- normalise(text, settings, incoming) gives the number's value and kind:
--   "internal"       "**611": an internal number, kept as typed (no separators)
--   "short"          at most 6 digits without + or 00: a short code ("110"), kept
--   "international"  "+4930123456": the full (E.164) form
--   "national"       "030123456": with the trunk prefix, when no country is set
--   "local"          "123456789": without area code, when no area code is set
-- or nil and the reason when the text is no phone number.  The rules, in order:
--   1. "**" in front: internal.
--   2. "(0)" after a + or international prefix is dropped ("+49 (0)30 ...").
--   3. Blanks, tabs, "-", "/", ".", "(" and ")" are separators and dropped;
--      what is left must be digits, with an optional "+" in front.
--   4. An incoming number (as an exchange presents it) loses the outside-line
--      prefix first, when one is set and digits follow it.
--   5. Up to 6 digits without "+": a short code.
--   6. "+" or the international prefix in front: international.
--   7. The trunk prefix in front: the country code replaces it, else national.
--   8. Anything else is a subscriber number: the area code (and the country
--      code) go in front when they are set, else it stays local.
-- Numbers stored in a book are never incoming: a stored "0301234" keeps its
-- leading 0 whatever the outside-line prefix.
--
-- The settings (defaults when the settings file is absent):
--   country               ""    country code, for example "49"
--   area                  ""    own area code without trunk prefix, for example "30"
--   trunk_prefix          "0"   dialled before an area code inside the country
--   international_prefix  "00"  dialled before a country code ("011" in North America)
--   outside_line          ""    dialled before an external number ("0" or "9")
--   min_match             7     the fewest trailing digits a suffix match needs
local numbers = {}

numbers.defaults = {
  country = "", area = "", trunk_prefix = "0", international_prefix = "00",
  outside_line = "", min_match = 7,
}

-- The settings in the order they are shown and saved, with their checks.
numbers.setting_names = {"country", "area", "trunk_prefix", "international_prefix",
                         "outside_line", "min_match"}

local digit_rules = {
  country = {max = 3, what = "a country code"},
  area = {max = 6, what = "an area code"},
  trunk_prefix = {max = 2, what = "a trunk prefix"},
  international_prefix = {max = 4, what = "an international prefix"},
  outside_line = {max = 2, what = "an outside-line prefix"},
}

numbers.min_match_range = {4, 15}

-- Checks one setting's value (a string, or a number for min_match); returns
-- the value as it is kept, or nil and what is wrong.
function numbers.check_setting(name, value)
  if name == "min_match" then
    local n = tonumber(value)
    local low, high = numbers.min_match_range[1], numbers.min_match_range[2]
    if not n or n ~= math.floor(n) or n < low or n > high then
      return nil, string.format("the suffix match length must be a whole number from %d to %d", low, high)
    end
    return n
  end
  local rule = digit_rules[name]
  if not rule then return nil, "there is no number setting '" .. tostring(name) .. "'" end
  if type(value) ~= "string" or not value:match("^%d*$") or #value > rule.max then
    return nil, string.format("%s is at most %d digits, not '%s'", rule.what, rule.max, tostring(value))
  end
  if name == "international_prefix" and value == "" then
    return nil, "the international prefix cannot be empty"
  end
  return value
end

-- A full settings table from the given values (missing ones take their
-- defaults); nil and a message when a value is wrong.
function numbers.settings(values)
  local settings = {}
  for _, name in ipairs(numbers.setting_names) do
    local value = values and values[name]
    if value == nil then value = numbers.defaults[name] end
    local kept, problem = numbers.check_setting(name, value)
    if kept == nil then return nil, problem end
    settings[name] = kept
  end
  return settings
end

-- The settings file: "name = value" lines, "#" starts a comment.  Returns
-- the settings, or nil and a message naming the line.
function numbers.parse_settings(text)
  local values, line_number = {}, 0
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    line_number = line_number + 1
    line = line:gsub("#.*$", ""):match("^%s*(.-)%s*$")
    if line ~= "" then
      local name, value = line:match("^([%w_]+)%s*=%s*(.-)$")
      if not name then return nil, string.format("line %d is not 'name = value'", line_number) end
      local kept, problem = numbers.check_setting(name, value)
      if kept == nil then return nil, string.format("line %d: %s", line_number, problem) end
      values[name] = kept
    end
  end
  return numbers.settings(values)
end

function numbers.settings_text(settings)
  local lines = {"# Number settings of the phonebook's caller-ID lookup (pbl number-settings)."}
  for _, name in ipairs(numbers.setting_names) do
    lines[#lines + 1] = name .. " = " .. tostring(settings[name])
  end
  return table.concat(lines, "\n") .. "\n"
end

-- A text that changes whenever a setting that changes normalised forms does.
function numbers.fingerprint(settings)
  local parts = {}
  for i, name in ipairs(numbers.setting_names) do parts[i] = tostring(settings[name]) end
  return table.concat(parts, ",")
end

local function starts(s, prefix)
  return prefix ~= "" and s:sub(1, #prefix) == prefix
end

-- Rule 2: "(0)" right after an international start.
local function drop_trunk_in_parentheses(text, settings)
  if not text:find("(", 1, true) then return text end
  local start = text:match("^%s*(%+?[%d%s]*)%(%s*0%s*%)")
  if not start then return text end
  local lead = start:gsub("%s", "")
  if lead:sub(1, 1) ~= "+" and not starts(lead, settings.international_prefix) then return text end
  return (text:gsub("%(%s*0%s*%)", "", 1))
end

local PLUS = 43

-- Rules 1 to 3 for a text that is more than digits and blanks.
local function without_separators(text, settings)
  if text:find("^%s*%*%*") then
    local internal = text:gsub("[%s%-/%.%(%)]", "")
    if not internal:find("^%*%*[%d%*#]*$") then return nil, "an internal number holds digits only" end
    return internal, "internal"
  end
  local s = drop_trunk_in_parentheses(text, settings):gsub("[ %-/%.%(%)\t\r\n\v\f]", "")
  if not s:find("^%+?%d+$") then return nil, "not a phone number" end
  return s
end

-- The string functions as locals: an index build calls normalise for every
-- number of a book.
local find, gsub, match, sub, byte, type = string.find, string.gsub, string.match, string.sub, string.byte, type

function numbers.normalise(text, settings, incoming)
  if type(text) ~= "string" then return nil, "not a text" end
  -- Most numbers are digits and blanks: those take the short way.
  -- The position capture says where the digits begin: 2 after a "+".
  local s = gsub(text, " ", "")
  local digits_at = match(s, "^%+?()%d+$")
  if not digits_at then
    local kind
    s, kind = without_separators(text, settings)
    if not s or kind then return s, kind end
    digits_at = byte(s, 1) == PLUS and 2 or 1
  end
  if digits_at == 2 then return s, "international" end
  local digits = s
  local outside = settings.outside_line
  if incoming and outside ~= "" and sub(digits, 1, #outside) == outside and #digits > #outside then
    digits = sub(digits, #outside + 1)
  end
  if #digits <= 6 then return digits, "short" end
  local international = settings.international_prefix
  if sub(digits, 1, #international) == international then
    local rest = sub(digits, #international + 1)
    if rest == "" then return nil, "nothing after the international prefix" end
    return "+" .. rest, "international"
  end
  local trunk = settings.trunk_prefix
  if trunk ~= "" and sub(digits, 1, #trunk) == trunk then
    if settings.country ~= "" then
      return "+" .. settings.country .. sub(digits, #trunk + 1), "international"
    end
    return digits, "national"
  end
  if settings.area ~= "" then
    if settings.country ~= "" then return "+" .. settings.country .. settings.area .. digits, "international" end
    return trunk .. settings.area .. digits, "national"
  end
  return digits, "local"
end

-- The kinds that name a number outside the house and can match by suffix.
numbers.external = {international = true, national = true, ["local"] = true}

-- Two numbers of the same complete kind (both international, or both
-- national) are different numbers when they differ; only a number that
-- lacks leading digits may match another by its trailing digits.
function numbers.may_match_by_suffix(kind_a, kind_b)
  if not numbers.external[kind_a] or not numbers.external[kind_b] then return false end
  return kind_a ~= kind_b or kind_a == "local"
end

-- The digits of a normalised value (without "+").
function numbers.digits(value)
  if value:byte(1) == PLUS then return value:sub(2) end
  return value
end

-- How many trailing digits two digit strings share.
function numbers.common_suffix(a, b)
  local n, la, lb = 0, #a, #b
  while n < la and n < lb and a:byte(la - n) == b:byte(lb - n) do n = n + 1 end
  return n
end

return numbers
