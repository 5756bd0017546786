-- Where the files of the phone features live: in the folder
-- PHONEBOOK_PHONES_DIR names, else beside the database, in the folder of
-- the file the store uses (PHONEBOOK_DB, else
-- $XDG_DATA_HOME/phonebook/phonebook.db, else
-- ~/.local/share/phonebook/phonebook.db, as the store finds it).  A store
-- shared with a group keeps nothing but its own files in its folder, so
-- the web server gives them a folder of their own.
--   number-settings.conf   the number settings (pbl number-settings)
--   lookup-index.cache     the caller-ID index, rebuilt when a book changes
--   feed-key               the key of the phone feeds (mode 0600)
local places = {}

local function set(name)
  local value = os.getenv(name)
  if value and value ~= "" then return value end
end

function places.database()
  local explicit = set("PHONEBOOK_DB")
  if explicit then return explicit end
  local data = set("XDG_DATA_HOME")
  if data then return data .. "/phonebook/phonebook.db" end
  local home = set("HOME")
  if home then return home .. "/.local/share/phonebook/phonebook.db" end
  return nil, "no PHONEBOOK_DB, XDG_DATA_HOME or home folder"
end

function places.folder()
  local named = set("PHONEBOOK_PHONES_DIR")
  if named then return named end
  local database, problem = places.database()
  if not database then return nil, problem end
  return database:match("^(.*)/[^/]*$") or "."
end

local function beside(name)
  return function()
    local folder, problem = places.folder()
    if not folder then return nil, problem end
    return folder .. "/" .. name
  end
end

places.number_settings = beside("number-settings.conf")
places.lookup_cache = beside("lookup-index.cache")
places.feed_key = beside("feed-key")

return places
