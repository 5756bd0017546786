-- The phones' view of the phonebook: caller-ID lookup, the number settings
-- it normalises with, and the URLs of the directory feeds with their key.
local caller_id = require "pbhost.caller_id"
local feed_key = require "pbhost.feed_key"
local feeds = require "pbcore.feeds"
local number_settings = require "pbhost.number_settings"
local numbers = require "pbcore.numbers"
local places = require "pbhost.places"
local text = require "pbcore.text"

local function lookup(ctx, opts, args)
  -- --book names one book (ctx:book checks it); without it every book.
  if opts.book and not ctx:book(opts) then return ctx.failed end
  local found, problem = caller_id.find(ctx.pb, args[1], opts.book)
  if problem then return ctx:problem(problem) end
  if not found then return ctx:problem("no entry has the number " .. args[1]) end
  if ctx.out.json then
    ctx.out:record({name = found.name, book = found.book, uid = found.uid, match = found.match,
                    digits = found.digits})
  else
    -- Tabs and line ends inside a name are shown escaped: one line, three fields.
    ctx.out.stdout:write(text.escape(found.name), "\t", text.number(found.book), "\t", text.number(found.uid), "\n")
  end
  return ctx.ok
end

-- --trunk-prefix and the others name the settings with "-" for "_".
local function option_name(setting) return (setting:gsub("_", "-")) end

local function show_settings(ctx, settings, path)
  local record = {file = path}
  for _, name in ipairs(numbers.setting_names) do record[name] = settings[name] end
  ctx.out:record(record, function()
    local lines = {}
    for _, name in ipairs(numbers.setting_names) do
      local value = settings[name]
      lines[#lines + 1] = string.format("%-22s %s", option_name(name), value == "" and "(none)" or tostring(value))
    end
    lines[#lines + 1] = "file                   " .. path
    return table.concat(lines, "\n")
  end)
end

local function number_settings_command(ctx, opts)
  local changes, any = {}, false
  for _, name in ipairs(numbers.setting_names) do
    local given = opts[option_name(name)]
    if given ~= nil then changes[name], any = given, true end
  end
  local settings, path_or_problem
  if any then
    settings, path_or_problem = number_settings.change(changes)
  else
    settings, path_or_problem = number_settings.load()
    path_or_problem = settings and places.number_settings() or path_or_problem
  end
  if not settings then return ctx:problem(path_or_problem) end
  show_settings(ctx, settings, path_or_problem)
  return ctx.ok
end

local function feeds_command(ctx, opts)
  local key, problem = feed_key.read()
  if not key then return ctx:problem(problem) end
  local base = opts.base
  local books = ctx.pb.get_book_list()
  for _, format in ipairs(feeds.formats) do
    local url = feeds.url(base, format, nil, key)
    ctx.out:record({format = format, url = url}, function() return url end)
    for _, book in ipairs(books) do
      url = feeds.url(base, format, book.id, key)
      ctx.out:record({format = format, book = book.id, url = url}, function() return url end)
    end
  end
  local template = feeds.lookup_url(base, key)
  ctx.out:record({lookup = template}, function() return template end)
  return ctx.ok
end

local function check_base(opts)
  if not opts.base then return "--base URL is required" end
  if not opts.base:match("^https?://[^/%s]+") or opts.base:find("[%s\"'<>]") then
    return "--base must be an http:// or https:// URL of the pages, not '" .. opts.base .. "'"
  end
end

local function feed_key_command(ctx, opts)
  local path, problem
  if opts.new then
    path, problem = feed_key.renew()
    if not path then return ctx:problem(problem) end
    ctx.out:done({file = path}, "a new feed key is in " .. path ..
                 "; the old one no longer works ('pbl feeds' prints the new URLs)")
    return ctx.ok
  end
  local key, why = feed_key.read()
  path = places.feed_key()
  ctx.out:record({file = path, ready = key ~= nil, problem = why}, function()
    return key and ("the feed key is in " .. path .. " ('pbl feeds' prints the URLs)") or why
  end)
  return key and ctx.ok or ctx.failed
end

local setting_options = {
  {name = "country", value = "CODE", help = "country code, for example 49 (\"\": none)"},
  {name = "area", value = "CODE", help = "own area code without trunk prefix, for example 30 (\"\": none)"},
  {name = "trunk-prefix", value = "DIGITS", help = "dialled before an area code (default 0)"},
  {name = "international-prefix", value = "DIGITS", help = "dialled before a country code (default 00)"},
  {name = "outside-line", value = "DIGITS", help = "stripped from numbers the exchange presents (\"\": none)"},
  {name = "min-match", value = "N", help = "fewest trailing digits of a suffix match (4 to 15, default 7)"},
}

return {
  {name = "lookup", run = lookup, arguments = {min = 1, max = 1, names = "NUMBER"},
   options = {{name = "book", value = "BOOK", integer = true, help = "look in this book only (default: every book)"}},
   summary = "Name the entry a phone number belongs to (caller ID).",
   usage = "pbl lookup NUMBER [--book BOOK]",
   help = "Prints the name, the book and the uid separated by tabs (--json: one object, with\n" ..
          "the kind of match); exit status 1 when no entry matches.  The number is normalised\n" ..
          "with the number settings ('pbl number-settings'); an exact match wins, else the\n" ..
          "entry sharing the most trailing digits (at least --min-match), ties to the lowest\n" ..
          "book, then the lowest uid.  Internal numbers (**611) match only internal numbers."},
  {name = "number-settings", run = number_settings_command, options = setting_options, no_module = true,
   summary = "Show or change how numbers are normalised for caller ID.",
   usage = "pbl number-settings [--country CODE] [--area CODE] [--trunk-prefix DIGITS]\n" ..
           "       [--international-prefix DIGITS] [--outside-line DIGITS] [--min-match N]",
   help = "The settings are the file number-settings.conf in PHONEBOOK_PHONES_DIR, else beside\n" ..
          "the database.  Without options they are shown; each option given changes that\n" ..
          "setting and keeps the others."},
  {name = "feeds", run = feeds_command, prepare = check_base,
   options = {{name = "base", value = "URL", help = "the address of the pages as the phones reach them"}},
   summary = "Print the URL of every directory feed and the caller-ID lookup URL.",
   usage = "pbl feeds --base URL",
   help = "One URL a line: each format (" .. table.concat(feeds.formats, ", ") .. ") for every\n" ..
          "book and for each book, then the lookup URL template for a PBX.  The URLs carry the\n" ..
          "feed key: treat them as passwords."},
  {name = "feed-key", run = feed_key_command, no_module = true,
   options = {{name = "new", help = "make a new key; the old URLs stop working"}},
   summary = "Show where the feed key is, or make a new one (--new).",
   usage = "pbl feed-key [--new]",
   help = "The feeds and the lookup page take the key in their URL (phones cannot log in).  It is\n" ..
          "the file feed-key in PHONEBOOK_PHONES_DIR, else beside the database, mode 0600, made\n" ..
          "apart from the form secret.  For the server of scripts/serve.sh: serve.sh new-feed-key."},
}
