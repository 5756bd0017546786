-- Fills a new store with a few entries to look at: some in book 0, a
-- second book and two internal numbers.  Run once, on the first start of
-- scripts/serve.sh.
local pb = require "libphonebooklua"
if type(pb) ~= "table" then
  io.stderr:write("libphonebooklua: the shared selection area cannot be attached\n")
  os.exit(1)
end

local function write(entry, book)
  local rc = pb.write_entry(entry, book)
  if rc ~= 0 then
    io.stderr:write(string.format("sample entry %q not written: result code %d\n", entry.name, rc))
    os.exit(1)
  end
end

write({ name = "Ada Example", numbers = { { number = "+44 20 7946 0018", type = "work", code = 1 },
                                          { number = "+44 7700 900123", type = "mobile" } },
        emails = { { email = "ada@example.org", type = "work" } } }, 0)
write({ name = "Björn Ångström", numbers = { { number = "+46 8 123 456 78", type = "home", code = 2 } },
        emails = { { email = "bjorn@example.se", type = "private" } } }, 0)
write({ name = "Front door", numbers = { { number = "**11", type = "intern" } },
        doorphone = { { video_url = "rtsp://door.example/stream", door_opener_key = "#9" } } }, 0)
write({ name = "Grace Sample", numbers = { { number = "+1 202 555 0143", type = "home", vanity = "GRACE" } } }, 0)

local rc, friends = pb.create_book("Friends", -1)
if rc ~= 0 then
  io.stderr:write("book not created: result code " .. rc .. "\n")
  os.exit(1)
end
write({ name = "Edsger Example", numbers = { { number = "+31 20 555 0100", type = "home" } } }, friends)

write({ name = "Kitchen", numbers = { { number = "**610", type = "intern" } } }, 255)
write({ name = "Office", numbers = { { number = "**611", type = "intern" } } }, 255)
print("sample entries written")
