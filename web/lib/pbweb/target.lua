-- Which entry a page or form is about: the book and the entry's unique id
-- (or its index, for entries without one) from the query or the form.
local cgi = require "pbweb.cgi"
local validate = require "pbweb.validate"

local M = {}

-- {book =, uid =} or {book =, idx =}; with allow_new, {book =} when the
-- parameters name no entry.  nil and a message for values that are not
-- numbers: an entry named by a bad value is never taken for a new one.
function M.from(params, allow_new)
  local book, message = validate.book(cgi.first(params, "book"))
  if not book then return nil, message end
  local uid, idx = cgi.first(params, "uid"), cgi.first(params, "idx")
  if uid then
    uid, message = validate.uid(uid)
    if not uid then return nil, message end
    return { book = book, uid = uid }
  end
  if idx then
    idx, message = validate.integer(idx, "The entry index", "index")
    if not idx then return nil, message end
    return { book = book, idx = idx }
  end
  if allow_new then return { book = book } end
  return nil, "The page names no entry."
end

-- The entry table, or nil when the store has no such entry.
function M.read(pb, ref)
  local entry
  if ref.uid then entry = pb.read_entry_by_uid(ref.uid, ref.book)
  else entry = pb.read_entry(ref.idx, ref.book) end
  if next(entry) == nil then return nil end
  return entry
end

-- The query or hidden-field pairs that name the entry again.
function M.pairs(ref)
  local list = { { "book", ref.book } }
  if ref.uid then list[2] = { "uid", ref.uid } elseif ref.idx then list[2] = { "idx", ref.idx } end
  return list
end

return M
