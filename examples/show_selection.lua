-- Opens the module, selects a book and prints what is selected.
--   lua5.1 examples/show_selection.lua [book]
local pb = require "libphonebooklua"
if type(pb) ~= "table" then
  io.stderr:write("libphonebooklua: the shared selection area cannot be attached\n")
  os.exit(1)
end
local wanted = tonumber(arg and arg[1]) or 0
pb.select_book(wanted)
print(string.format("selected book: %d", pb.get_book_id()))
