-- What every command works with: the module, the output, and the helpers
-- that turn the module's results into messages and exit statuses.
local results = require "pbcore.results"

local context = {}
context.__index = context

-- Exit statuses of the client.
context.ok, context.failed, context.usage = 0, 1, 2

function context.new(pb, out)
  return setmetatable({pb = pb, out = out}, context)
end

-- The books the store lists, by id.
function context:books()
  local by_id = {}
  for _, book in ipairs(self.pb.get_book_list()) do by_id[book.id] = book end
  return by_id
end

-- The book of --book, else the selected one; nil (after a message) when
-- no such book exists.  Book 255, the internal numbers book, is never
-- listed but always there.
function context:book(opts)
  local book = opts.book
  if book == nil then book = self.pb.get_book_id() end
  if book ~= 255 and not self:books()[book] then
    self.out:problem(string.format("there is no book %d (see 'pbl books')", book))
    return nil
  end
  return book
end

-- Reports a result code: 0 gives ok, anything else the code's meaning and
-- what to do, and the failure status.
function context:result(what, code)
  if code == 0 then return context.ok end
  local meaning, action = results.describe(code)
  self.out:failure(what, code, meaning, action)
  return context.failed
end

function context:problem(message)
  self.out:problem(message)
  return context.failed
end

return context
