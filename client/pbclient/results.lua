-- The result codes of the changing functions, as messages: what the code
-- means and what to do about it.  1 to 8 are the host store's codes; the
-- device's store may use others, which are shown as they are.
local results = {}

local known = {
  [0] = {"success", ""},
  [1] = {"no such book, entry or unique id",
         "check the book with 'pbl books' and the entry with 'pbl list'; indexes move when entries are deleted"},
  [2] = {"a value out of range or malformed",
         "check the arguments"},
  [3] = {"an entry document that does not parse",
         "run 'pbstore check' and write the entry again"},
  [4] = {"the store lock was not had in time",
         "another process holds the store lock; try again (PHONEBOOK_LOCK_TIMEOUT_MS sets the wait)"},
  [5] = {"unlock without lock",
         "report it: the module never does this"},
  [6] = {"nothing free (no book id, quickdial code or unique id left)",
         "delete a book or free a quickdial code"},
  [7] = {"books 0 and 255 cannot be deleted",
         "choose another book"},
  [8] = {"a database failure",
         "check 'pbstore path', the file's permissions and 'pbstore check'"},
  [10] = {"an argument the module rejected",
          "check the command's arguments ('pbl COMMAND --help')"},
  [11] = {"the entry's document could not be loaded or produced; nothing was written",
          "run 'pbstore check'"},
}

-- meaning, what to do
function results.describe(code)
  local entry = known[code]
  if entry then return entry[1], entry[2] end
  return "a result code of the store", "see the store's documentation"
end

return results
