-- The result codes of the changing module functions as messages that say
-- what happened and what to do.  1 to 8 are the host store's own codes, 10
-- and 11 the module's.
local M = {}

local MESSAGES = {
  [1] = { 404, "The book or entry does not exist (any more).",
          "Another page may have deleted it: reload the book list or the book and try again." },
  [2] = { 400, "The store refused a value as malformed or out of range.",
          "Check the values in the form and try again." },
  [3] = { 500, "The entry's stored document does not parse.",
          "Run `pbstore check` on the database and repair or delete the entry." },
  [4] = { 503, "The phonebook is busy: another program holds the store lock.",
          "Wait a moment and send the form again." },
  [5] = { 500, "The store was unlocked without being locked.",
          "This is a fault of the module or the store: report it with what you did." },
  [6] = { 409, "The store has no free id left (book, quickdial code or unique id).",
          "Delete a book or entries you no longer need, then try again." },
  [7] = { 409, "Book 0 and the internal numbers book cannot be deleted.",
          "Delete other books only; you can rename book 0." },
  [8] = { 500, "The database failed.",
          "See the server's error log, run `pbstore check`, then try again." },
  [10] = { 400, "The module rejected an argument of the page.",
           "This is a fault of the page: report it with what you did." },
  [11] = { 500, "Nothing was written: the entry's document could not be loaded or produced.",
           "Run `pbstore check`; the stored entry may be damaged." },
}

-- HTTP status, message and what to do for a nonzero result code.
function M.describe(code)
  local known = MESSAGES[code]
  if known then
    return known[1], string.format("%s (result code %d)", known[2], code), known[3]
  end
  return 500, string.format("The store reported an unknown result (code %d).", code),
         "Try again; if it persists, see the server's error log and run `pbstore check`."
end

return M
