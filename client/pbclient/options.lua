-- Command-line parsing for the client's commands.
--
-- A command declares its options as a list of
--   {name = "book", value = "BOOK", integer = true, repeated = true, help = "..."}
-- (value absent: a flag) and its positional arguments as
--   {min = 0, max = 1, names = "INDEX"}.
-- Options take "--name VALUE" or "--name=VALUE" and may stand anywhere;
-- "--" ends them.  --json and --help belong to every command.
local fields = require "pbcore.fields"

local options = {}

local common = {
  {name = "json", help = "print one JSON object a line"},
  {name = "help", help = "show this help"},
}

-- The option list of a command, the common ones last.
function options.of(command)
  local all = {}
  for _, option in ipairs(command.options or {}) do all[#all + 1] = option end
  for _, option in ipairs(common) do all[#all + 1] = option end
  return all
end

-- A decimal integer in the 32-bit range, or nil and why not when the text
-- looks like one (a float Lua cannot hold every such number exactly).
function options.integer(s)
  if type(s) ~= "string" or not s:match("^[-+]?%d+$") then return nil end
  local value = fields.exact_integer(s)
  if not value then return nil, "this Lua's numbers cannot hold it exactly" end
  if value < -2 ^ 31 or value >= 2 ^ 31 then return nil, "it is outside the 32-bit range" end
  return value
end

function options.because(why)
  return why and " (" .. why .. ")" or ""
end

-- The integers of words such as "3", "4,5" or "6 7", or nil and a message.
function options.integer_list(words)
  local list = {}
  for _, word in ipairs(words) do
    for item in word:gmatch("[^,%s]+") do
      local value, why = options.integer(item)
      if not value then return nil, "a unique id must be a whole number, not '" .. item .. "'" .. options.because(why) end
      list[#list + 1] = value
    end
  end
  return list
end

local function find(list, name)
  for _, option in ipairs(list) do
    if option.name == name then return option end
  end
end

local function store(parsed, option, value)
  if option.integer then
    local number, why = options.integer(value)
    if not number then
      return string.format("--%s needs a whole number, not '%s'%s", option.name, value, options.because(why))
    end
    value = number
  end
  if option.choices then
    local fits = false
    for _, choice in ipairs(option.choices) do fits = fits or choice == value end
    if not fits then
      return string.format("--%s takes one of %s, not '%s'", option.name,
                           table.concat(option.choices, ", "), value)
    end
  end
  if option.repeated then
    parsed[option.name] = parsed[option.name] or {}
    table.insert(parsed[option.name], value)
  else
    parsed[option.name] = value
  end
end

-- Parses argv (a list of strings) for the command.  Returns the options
-- (a table by name), the positional arguments, or nil and a message.
function options.parse(command, argv)
  local list = options.of(command)
  local parsed, positional = {}, {}
  local i, only_positional = 1, false
  while i <= #argv do
    local word = argv[i]
    if only_positional or word == "-" or word:sub(1, 1) ~= "-" or word:match("^%-%d+$") then
      positional[#positional + 1] = word
    elseif word == "--" then
      only_positional = true
    else
      local name, value = word:match("^%-%-([%w-]+)=(.*)$")
      name = name or word:match("^%-%-([%w-]+)$")
      local option = name and find(list, name)
      if not option then return nil, "unknown option " .. word end
      if option.value then
        if not value then
          i = i + 1
          value = argv[i]
          if value == nil then return nil, "--" .. name .. " needs a value (" .. option.value .. ")" end
        end
        local problem = store(parsed, option, value)
        if problem then return nil, problem end
      elseif value then
        return nil, "--" .. name .. " takes no value"
      else
        parsed[name] = true
      end
    end
    i = i + 1
  end
  if parsed.help then return parsed, positional end
  for _, option in ipairs(list) do
    if parsed[option.name] == nil and option.default ~= nil then
      parsed[option.name] = option.default
    end
  end
  local arguments = command.arguments or {min = 0, max = 0}
  if #positional < arguments.min then
    return nil, "missing " .. arguments.names
  end
  if arguments.max and #positional > arguments.max then
    return nil, "too many arguments: " .. table.concat(positional, " ")
  end
  return parsed, positional
end

-- The help text of a command.
function options.help(command)
  local lines = {"usage: " .. command.usage, "", command.summary}
  if command.help then
    lines[#lines + 1] = ""
    lines[#lines + 1] = command.help
  end
  lines[#lines + 1] = ""
  lines[#lines + 1] = "options:"
  local width = 0
  local labels = {}
  for i, option in ipairs(options.of(command)) do
    labels[i] = "--" .. option.name .. (option.value and (" " .. option.value) or "")
    if #labels[i] > width then width = #labels[i] end
  end
  for i, option in ipairs(options.of(command)) do
    lines[#lines + 1] = "  " .. labels[i] .. string.rep(" ", width - #labels[i]) .. "  " ..
                        option.help
  end
  return table.concat(lines, "\n")
end

return options
