-- The result codes of the module's changing functions: each code's
-- meaning and what to do about it, the one table the tools, the pages,
-- the store's diagnostics and the reference agree with.  0 is success,
-- 10 and 11 are the module's own codes and 1 to 8 the host store's; a
-- device's store may give codes of its own, which the module passes on.
local results = {}

results.OK = 0

-- {code, meaning, what to do}, by code.
results.TABLE = {
  {0, "success", ""},
  {1, "no such book, entry or unique id",
   "check the book list and read the entry again; indexes move when entries are deleted"},
  {2, "a value out of range or malformed",
   "check the values given; a unique id must be a whole number"},
  {3, "a stored entry document that does not parse",
   "the stored entry is damaged: run 'pbstore check', then delete or rewrite the entry"},
  {4, "the store lock was not had within the wait",
   "another process holds the store lock: try again (PHONEBOOK_LOCK_TIMEOUT_MS sets the wait)"},
  {5, "unlock by a thread that does not hold the store lock",
   "a fault of the store or the module: report it with what was done"},
  {6, "nothing free: no book id, quickdial code or unique id left",
   "delete a book or free a quickdial code"},
  {7, "books 0 and 255 cannot be deleted",
   "delete other books only; book 0 can be renamed"},
  {8, "a database failure",
   "check 'pbstore path', the file's owner and permissions, and run 'pbstore check'"},
  {10, "an argument the module rejected",
   "a fault of the calling tool or script: report it with what was done"},
  {11, "the entry's document could not be loaded or produced, or a text cannot be stored as given; " ..
       "nothing was written",
   "remove control characters and U+FEFF from the texts; otherwise the stored entry may be damaged: " ..
   "run 'pbstore check'"},
}

local by_code = {}
for _, row in ipairs(results.TABLE) do by_code[row[1]] = row end

-- The meaning and what to do for a result code; a code of another store
-- is named as such.
function results.describe(code)
  local row = by_code[code]
  if row then return row[2], row[3] end
  return "a result code of the phonebook store", "see the store's documentation for this code"
end

function results.is_known(code)
  return by_code[code] ~= nil
end

return results
