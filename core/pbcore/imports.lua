-- An import sorted out before anything is written: the entries a file's
-- parser made (pbcore.vcard, pbcore.csv) are checked with the rules every
-- write obeys (pbcore.fields), so that an import knows before its first
-- write whether every entry can be written.  What the parser left out (an
-- empty card, a version it does not read) is its own list, beside these.
local fields = require "pbcore.fields"

local imports = {}

-- entries and items as the parsers give them.  Returns the entries that may
-- be written and the refusals ({item, name, reason}) of those that may not.
function imports.check(entries, items)
  local accepted, refused = {}, {}
  for i, entry in ipairs(entries) do
    local problem = fields.entry_problem(entry, true)
    if problem then
      refused[#refused + 1] = {item = items[i], name = entry.name, reason = problem}
    else
      accepted[#accepted + 1] = entry
    end
  end
  return accepted, refused
end

return imports
