-- Makes a book for the phone feed tests: an entry whose name needs escaping
-- in every format (three numbers: work with quickdial 4, mobile, internal)
-- and 40 more, so that the Cisco feed has two pages.  Prints the book id.
local pb = require "libphonebooklua"
assert(type(pb) == "table", "the selection area cannot be attached")
local rc, book = pb.create_book("Feeds & <Co>", -1)
assert(rc == 0, "create_book: " .. rc)
assert(pb.write_entry({name = '<Tom & "Jerry">', numbers = {
  {number = "+49 30 1234567", type = "work", code = 4}, {number = "0151 2345678", type = "mobile"},
  {number = "**11", type = "intern"}}}, book) == 0)
for i = 1, 40 do
  assert(pb.write_entry({name = string.format("Caller %02d", i),
                         numbers = {{number = string.format("+49 40 55500%02d", i), type = "home"}}}, book) == 0)
end
print(book)
