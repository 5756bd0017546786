-- An import sorted out before anything is written: the entries a file's
-- parser made are checked with the rules every write obeys
-- (pbcore.fields), so an import knows all it will add and all it refuses,
-- with the reasons, before its first write.
local fields = require "pbcore.fields"

local imports = {}

-- entries, refusals and items as pbcore.vcard.parse and pbcore.csv.parse
-- give them.  Returns the entries that may be written, and every refusal
-- ({item, reason, name}) by item.
function imports.sort_out(entries, refusals, items)
  local accepted, refused = {}, {}
  for _, refusal in ipairs(refusals) do refused[#refused + 1] = refusal end
  for i, entry in ipairs(entries) do
    local problem = fields.entry_problem(entry, true)
    if problem then
      refused[#refused + 1] = {item = items[i], name = entry.name, reason = problem}
    else
      accepted[#accepted + 1] = entry
    end
  end
  table.sort(refused, function(a, b) return a.item < b.item end)
  return accepted, refused
end

return imports
