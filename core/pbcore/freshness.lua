-- When a copy kept from a book (an index, a cache) still holds the book as
-- it is.  The store counts a book's modification time in seconds, so a copy
-- is trusted only while the book's time is the one recorded when the copy
-- was made and the copy was made in a later second than that change: a
-- change later in the same second as the reading would leave the time as
-- it was, and the copy without it.
local freshness = {}

-- True when a copy made at built (seconds) from the book as it was at its
-- modification time recorded may stand for the book, whose modification
-- time is now modified.  Any value missing: not trusted.
function freshness.trusted(recorded, built, modified)
  return recorded ~= nil and built ~= nil and modified ~= nil and recorded == modified and built > modified
end

return freshness
