-- The result codes of the changing module functions as the pages show
-- them: the HTTP status of each (the page's own choice) with the core's
-- meaning and what to do.
local results = require "pbcore.results"

local M = {}

local STATUS = { [1] = 404, [2] = 400, [3] = 500, [4] = 503, [5] = 500, [6] = 409, [7] = 409, [8] = 500,
                 [10] = 400, [11] = 500 }

local function capitalised(text)
  return (text:gsub("^%l", string.upper))
end

-- HTTP status, message and what to do for a nonzero result code.
function M.describe(code)
  local meaning, action = results.describe(code)
  return STATUS[code] or 500, string.format("%s (result code %d).", capitalised(meaning), code),
         capitalised(action) .. "."
end

return M
