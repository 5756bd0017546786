-- The number settings file (pbhost.places; see pbcore.numbers for what
-- each setting does).  No file means the defaults.
local files = require "pbhost.files"
local numbers = require "pbcore.numbers"
local places = require "pbhost.places"

local number_settings = {}

-- The settings in use, or nil and a message (an unreadable place, or a
-- file with a wrong line).
function number_settings.load()
  local path, problem = places.number_settings()
  if not path then return nil, problem end
  local text, unreadable, code = files.read(path)
  if not text and code == files.NO_SUCH_FILE then return numbers.settings({}) end
  -- A file that is there but cannot be read must not pass for the defaults.
  if not text then return nil, "cannot read the number settings: " .. tostring(unreadable) end
  local settings, wrong = numbers.parse_settings(text)
  if not settings then return nil, path .. ": " .. wrong end
  return settings
end

-- Changes the settings named in changes (name -> value) and saves them;
-- returns the new settings, or nil and a message.  Nothing is saved when
-- a value is wrong.
function number_settings.change(changes)
  local current, problem = number_settings.load()
  if not current then return nil, problem end
  local values = {}
  for _, name in ipairs(numbers.setting_names) do values[name] = current[name] end
  for name, value in pairs(changes) do values[name] = value end
  local settings, wrong = numbers.settings(values)
  if not settings then return nil, wrong end
  local path = places.number_settings()
  local saved, why = files.replace(path, numbers.settings_text(settings))
  if not saved then return nil, "cannot write " .. path .. ": " .. tostring(why) end
  return settings, path
end

return number_settings
