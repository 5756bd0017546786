-- The baseline of the page figures: a process that loads the module and
-- reads the whole book once, in store order, and nothing else.
--   lua5.1 read_whole_book.lua BOOK
local pb = require "libphonebooklua"
local book = assert(tonumber(arg[1]), "BOOK")
local entries = pb.read_book(0, 0, pb.sort_by_name, book)
assert(#entries > 0, "the book is empty")
