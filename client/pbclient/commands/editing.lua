-- Changing entries: add, edit (by unique id), delete.
local entries = require "pbclient.entries"
local fields = require "pbcore.fields"
local options = require "pbclient.options"
local views = require "pbcore.views"

-- Applies the field options to an entry table (a new or a read one).
local function apply_fields(entry, opts)
  if opts.name then entry.name = opts.name end
  if opts.category then entry.category = opts.category end
  if opts.ringtone then entry.ringtoneidx = opts.ringtone end
  if opts.image then entry.image = opts.image end
  if opts["no-image"] then entry.image = nil end
  if opts["no-intercom"] then entry.doorphone = nil end
  if opts["video-url"] or opts["opener-key"] then
    entry.doorphone = entry.doorphone or {}
    entry.doorphone[1] = entry.doorphone[1] or {}
    local door = entry.doorphone[1]
    door.video_url = opts["video-url"] or door.video_url
    door.door_opener_key = opts["opener-key"] or door.door_opener_key
  end
end

local function add_records(list, records)
  for _, record in ipairs(records or {}) do list[#list + 1] = record end
end

-- Parses the --number and --email fields of the command line (a
-- mistake there is a usage error); the records replace the texts.
local function parse_field_options(opts)
  for _, pair in ipairs({{"number", entries.parse_number}, {"email", entries.parse_email}}) do
    local key, parse = pair[1], pair[2]
    for i, given in ipairs(opts[key] or {}) do
      local record, problem = parse(given)
      if not record then return problem end
      opts[key][i] = record
    end
    for _, given in ipairs(opts["set-" .. key] or {}) do
      local id, rest = entries.split_id(given)
      if not id then return "--set-" .. key .. " takes ID:FIELDS, not '" .. given .. "'" end
      local record, problem = parse(rest, true)
      if not record then return problem end
    end
  end
end

local function find_by_id(list, id)
  for i, record in ipairs(list) do
    if record.id == id then return i end
  end
end

-- --set-number ID:FIELDS and --remove-number ID (the same for e-mail).
local function change_records(list, set_texts, remove_ids, parse, what)
  for _, given in ipairs(set_texts or {}) do
    local id, rest = entries.split_id(given)
    if not id then return "--set-" .. what .. " takes ID:FIELDS, not '" .. given .. "'" end
    local at = find_by_id(list, id)
    if not at then return string.format("the entry has no %s with id %d", what, id) end
    local record, cleared = parse(rest, true)
    if not record then return cleared end
    for key, value in pairs(record) do list[at][key] = value end
    -- An empty value removes the attribute; a number's empty type must be
    -- written as "" (an absent type keeps the stored one).
    for key in pairs(cleared) do list[at][key] = (key == "type" and what == "number") and "" or nil end
  end
  for _, id in ipairs(remove_ids or {}) do
    local at = find_by_id(list, id)
    if not at then return string.format("the entry has no %s with id %d", what, id) end
    table.remove(list, at)
  end
end

local function show_written(ctx, entry, book, message)
  entry.book = book
  ctx.out:done(entry, message)
  return ctx.ok
end

local function add(ctx, opts)
  local book = ctx:book(opts)
  if not book then return ctx.failed end
  if not opts.name and not opts.number then return ctx:problem("give at least --name or --number") end
  local entry = {numbers = {}, emails = {}}
  apply_fields(entry, opts)
  add_records(entry.numbers, opts.number)
  add_records(entry.emails, opts.email)
  local problem = fields.entry_problem(entry)
  if problem then return ctx:problem(problem .. "; nothing was written") end
  local code = ctx.pb.write_entry(entry, book)
  if code ~= 0 then return ctx:result("add", code) end
  local written = views.added_entry(ctx.pb, book, entry.name) or {}
  return show_written(ctx, written, book, string.format("added entry %d (uid %d) to book %d",
                      written.idx or -1, written.uid or -1, book))
end

local function edit(ctx, opts, args)
  local book = ctx:book(opts)
  if not book then return ctx.failed end
  local uid = opts.uid_argument
  local entry = ctx.pb.read_entry_by_uid(uid, book)
  if next(entry) == nil then return ctx:problem(string.format("book %d has no entry with uid %d", book, uid)) end
  entry.numbers, entry.emails = entry.numbers or {}, entry.emails or {}
  -- The read gives the ring tone as "ringetoneidx"; write_entry takes
  -- "ringtoneidx".  Handing it over keeps the ring tone explicitly.
  entry.ringtoneidx = entry.ringetoneidx
  apply_fields(entry, opts)
  local problem = change_records(entry.numbers, opts["set-number"], opts["remove-number"], entries.parse_number, "number")
      or change_records(entry.emails, opts["set-email"], opts["remove-email"], entries.parse_email, "email")
  if problem then return ctx:problem(problem) end
  add_records(entry.numbers, opts.number)
  add_records(entry.emails, opts.email)
  if opts["no-numbers"] then entry.numbers = nil end
  if opts["no-emails"] then entry.emails = nil end
  problem = fields.entry_problem(entry)
  if problem then return ctx:problem(problem .. "; nothing was written") end
  local code = ctx.pb.write_entry(entry, book)
  if code ~= 0 then return ctx:result("edit", code) end
  return show_written(ctx, ctx.pb.read_entry_by_uid(uid, book), book,
                      string.format("changed entry uid %d of book %d", uid, book))
end

local function delete(ctx, opts, args)
  local book = ctx:book(opts)
  if not book then return ctx.failed end
  local pb = ctx.pb
  if opts.uid then
    local code = pb.delete_entry_by_uid(opts.uid, book)
    if code ~= 0 then return ctx:result("delete", code) end
    ctx.out:done({deleted_uid = opts.uid, book = book},
                 string.format("deleted the entry with uid %d from book %d", opts.uid, book))
    return ctx.ok
  end
  if opts.uids then
    local uids, problem = options.integer_list(opts.uids)
    if not uids then return ctx:problem(problem) end
    local code = pb.delete_entries_by_uid(uids, book)
    if code ~= 0 then
      -- The walk stops at the first failure; the entries before it are gone.
      local left = {}
      for _, uid in ipairs(uids) do
        if next(pb.read_entry_by_uid(uid, book)) ~= nil then left[#left + 1] = uid end
      end
      ctx.out:problem("of the listed unique ids these are still in the book: " ..
                      (#left > 0 and table.concat(left, ", ") or "none"))
      return ctx:result("delete", code)
    end
    ctx.out:done({deleted_uids = uids, book = book},
                 string.format("deleted %d entries from book %d", #uids, book))
    return ctx.ok
  end
  local index = options.integer(args[1])
  if not index then return ctx:problem("INDEX must be a whole number") end
  local code = pb.delete_entry(index, book)
  if code ~= 0 then return ctx:result("delete", code) end
  ctx.out:done({deleted_index = index, book = book},
               string.format("deleted entry %d of book %d (the entries after it moved up)", index, book))
  return ctx.ok
end

local book_option = {name = "book", value = "BOOK", integer = true,
                     help = "the book (default: the selected book)"}
local field_options = {
  book_option,
  {name = "name", value = "NAME", help = "the entry's name"},
  {name = "number", value = "FIELDS", repeated = true,
   help = "add a number: NUMBER[,type=T][,code=0-99][,vanity=WORD][,prio=1-99]"},
  {name = "email", value = "FIELDS", repeated = true, help = "add an e-mail address: ADDRESS[,type=T]"},
  {name = "category", value = "N", integer = true, help = "the entry's category"},
  {name = "ringtone", value = "N", integer = true, help = "the entry's ring tone index"},
  {name = "image", value = "URL", help = "the entry's image"},
  {name = "video-url", value = "URL", help = "the door intercom's video URL"},
  {name = "opener-key", value = "KEY", help = "the door intercom's door opener key"},
}
local edit_options = {}
for _, option in ipairs(field_options) do edit_options[#edit_options + 1] = option end
for _, option in ipairs({
  {name = "set-number", value = "ID:FIELDS", repeated = true,
   help = "change the number with this id (fields given; an empty value removes one)"},
  {name = "remove-number", value = "ID", integer = true, repeated = true, help = "remove the number with this id"},
  {name = "no-numbers", help = "remove every number"},
  {name = "set-email", value = "ID:FIELDS", repeated = true, help = "change the address with this id"},
  {name = "remove-email", value = "ID", integer = true, repeated = true, help = "remove the address with this id"},
  {name = "no-emails", help = "remove every e-mail address"},
  {name = "no-image", help = "remove the image"},
  {name = "no-intercom", help = "remove the door intercom settings"},
}) do edit_options[#edit_options + 1] = option end

local fields_help =
  "The FIELDS of --number are the number, then key=value items separated by commas:\n" ..
  "  --number '+49 30 1234567,type=home,code=2,vanity=HOME,prio=1'\n" ..
  "Vanity codes are stored in capitals (only capitals map to keypad digits)."

return {
  {name = "add", run = add, options = field_options, prepare = parse_field_options,
   summary = "Add a new entry.",
   usage = "pbl add --name NAME [--number FIELDS]... [--email FIELDS]... [--category N] [--ringtone N]\n" ..
           "       [--image URL] [--video-url URL] [--opener-key KEY] [--book BOOK]",
   help = fields_help},
  {name = "edit", run = edit, options = edit_options, arguments = {min = 1, max = 1, names = "UID"},
   prepare = function(opts, args)
     local uid, why = options.integer(args[1])
     if not uid then return "UID must be a whole number, not '" .. args[1] .. "'" .. options.because(why) end
     opts.uid_argument = uid
     return parse_field_options(opts)
   end,
   summary = "Change the entry with this unique id; what is not given stays.",
   usage = "pbl edit UID [--name NAME] [--number FIELDS]... [--set-number ID:FIELDS]... [--remove-number ID]...\n" ..
           "       [--email FIELDS]... [--set-email ID:FIELDS]... [--remove-email ID]... [--category N]\n" ..
           "       [--ringtone N] [--image URL | --no-image] [--video-url URL] [--opener-key KEY]\n" ..
           "       [--no-intercom] [--no-numbers] [--no-emails] [--book BOOK]",
   help = fields_help .. "\nThe ids of numbers and addresses are shown by 'pbl show'."},
  {name = "delete", run = delete, arguments = {min = 0, max = 1, names = "INDEX"},
   options = {book_option,
              {name = "uid", value = "UID", integer = true, help = "delete the entry with this unique id"},
              {name = "uids", value = "UID,UID,...", repeated = true,
               help = "delete these entries (one store lock; stops at the first failure)"}},
   prepare = function(opts, args)
     local given = (args[1] and 1 or 0) + (opts.uid and 1 or 0) + (opts.uids and 1 or 0)
     if given ~= 1 then return "give one of INDEX, --uid UID or --uids LIST" end
   end,
   summary = "Delete entries by index, unique id or a list of unique ids.",
   usage = "pbl delete (INDEX | --uid UID | --uids UID,UID,...) [--book BOOK]"},
}
