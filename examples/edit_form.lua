-- An edit form's round trip: an entry becomes form fields (all strings, as
-- an HTML form carries them), the "submitted" form comes back as strings,
-- and the script turns the fields the module wants as numbers (uid, ids,
-- quickdial code, priority, category, ring tone) into numbers before it
-- writes.  A uid left as a string would make write_entry add a new entry.
--   lua5.1 examples/edit_form.lua
local pb = require "libphonebooklua"
assert(type(pb) == "table", "libphonebooklua cannot attach the shared selection area")

local rc, book = pb.create_book("Form example", -1)
assert(rc == 0, "create_book: " .. rc)
assert(pb.write_entry({name = "Alan", category = 1,
                       numbers = {{number = "+44 20 7946 0000", type = "work", code = 4}}}, book) == 0)
local stored = pb.read_entry(0, book)

-- The form as the page shows it: every value a string.
local function to_form(entry)
  local form = {uid = tostring(entry.uid), name = entry.name or "",
                category = tostring(entry.category), ringtone = tostring(entry.ringetoneidx)}
  for i, number in ipairs(entry.numbers or {}) do
    form["number" .. i] = number.number
    form["number" .. i .. "_type"] = number.type or ""
    form["number" .. i .. "_code"] = number.code and tostring(number.code) or ""
    form["number" .. i .. "_id"] = number.id and tostring(number.id) or ""
  end
  return form
end

-- The submitted form back into an entry table, numbers where numbers go.
local function from_form(form)
  local entry = {uid = tonumber(form.uid), name = form.name, category = tonumber(form.category),
                 ringtoneidx = tonumber(form.ringtone), numbers = {}}
  local i = 1
  while form["number" .. i] do
    if form["number" .. i] ~= "" then
      entry.numbers[#entry.numbers + 1] = {
        number = form["number" .. i],
        type = form["number" .. i .. "_type"],          -- "" removes the type
        code = tonumber(form["number" .. i .. "_code"]), -- nil removes the code
        id = tonumber(form["number" .. i .. "_id"]),     -- nil: a new number
      }
    end
    i = i + 1
  end
  return entry
end

local form = to_form(stored)
-- What the user typed: a new name, another quickdial code, a ring tone and
-- a second number (an empty id field: a new number).
form.name = "Alan Turing"
form.number1_code = "5"
form.ringtone = "2"
form.number2, form.number2_type, form.number2_code, form.number2_id = "+44 7700 900000", "mobile", "", ""

local written = pb.write_entry(from_form(form), book)
assert(written == 0, "write_entry: " .. written)
local again = pb.read_entry_by_uid(tonumber(form.uid), book)
print(string.format("%s: %d numbers, first quickdial %d, ring tone %d, entries in the book: %d",
                    again.name, #again.numbers, again.numbers[1].code, again.ringetoneidx,
                    #pb.read_book(0, 0, pb.sort_by_name, book)))
assert(again.name == "Alan Turing" and #again.numbers == 2 and again.numbers[1].code == 5)
assert(#pb.read_book(0, 0, pb.sort_by_name, book) == 1, "the form made no second entry")
pb.delete_book(book)
