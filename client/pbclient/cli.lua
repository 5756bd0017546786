-- The client's command table, its help and the run of one command line.
local context = require "pbclient.context"
local core_text = require "pbcore.text"
local options = require "pbclient.options"
local output = require "pbclient.output"

local cli = {}

local groups = {
  {"Books", require "pbclient.commands.books"},
  {"Entries", require "pbclient.commands.listing"},
  {"Changes", require "pbclient.commands.editing"},
  {"Transfer", require "pbclient.commands.transfer"},
  {"Codes", require "pbclient.commands.codes"},
  {"Files", require "pbclient.commands.exchange"},
  {"Contacts", require "pbclient.commands.contacts"},
  {"Phones", require "pbclient.commands.phones"},
}

local commands = {}
for _, group in ipairs(groups) do
  for _, command in ipairs(group[2]) do commands[command.name] = command end
end

function cli.overview()
  local lines = {
    "usage: pbl COMMAND [OPTIONS] [--json] | pbl --version",
    "",
    "A command-line client for the phonebook, written in Lua over libphonebooklua.",
    "Commands work on the selected book unless given --book BOOK.",
  }
  for _, group in ipairs(groups) do
    lines[#lines + 1] = ""
    lines[#lines + 1] = group[1] .. ":"
    for _, command in ipairs(group[2]) do
      lines[#lines + 1] = string.format("  %-15s %s", command.name, command.summary)
    end
  end
  lines[#lines + 1] = ""
  lines[#lines + 1] = "'pbl COMMAND --help' explains a command.  With --json every result is one JSON"
  lines[#lines + 1] = "object a line.  Exit status: 0 done, 1 failed (the message says why and what to"
  lines[#lines + 1] = "do), 2 a wrong command line, 3 the module cannot be opened."
  return table.concat(lines, "\n")
end

local cannot_open = [[
the module libphonebooklua opened without its functions: the shared
selection area (System V segment 0x70626420) cannot be attached.
Usual causes: the segment belongs to another user with mode 0600, or it was
made with no permission bits by an unprivileged process ('ipcs -m' shows it).
Fix: run as the segment's owner, or remove it ('ipcrm -M 0x70626420') and run
'pbstore init' as the user who runs the scripts; to keep the machine's
selection alone, run in a private IPC namespace (unshare --ipc).]]

-- Loads the module with load (require); nil and a message when it
-- cannot.  When the selection area cannot be attached, require gives the
-- module's name, a string, instead of the module table.
local function open_module(load)
  local loaded, pb = pcall(load, "libphonebooklua")
  if not loaded then
    return nil, "cannot load libphonebooklua (is LUA_CPATH set, ending in ';;'?):\n" .. tostring(pb)
  end
  if type(pb) ~= "table" then return nil, cannot_open end
  return pb
end

-- Runs one command line (a list of strings); returns the exit status.
-- load (default require) loads the module, for tests.
function cli.run(argv, load)
  -- --json may stand anywhere, also before the command.
  local as_json, words = false, {}
  for _, word in ipairs(argv) do
    if word == "--json" then as_json = true else words[#words + 1] = word end
  end
  argv = words
  local name = argv[1]
  local out = output.new(as_json)
  if name == "--version" then
    out:line("pbl (libphonebooklua) " .. (os.getenv("PBL_VERSION") or "of an unknown version"))
    return context.ok
  end
  if name == nil or name == "--help" or name == "-h" or name == "help" then
    local wanted = name == "help" and argv[2] and commands[argv[2]]
    out:line(wanted and options.help(wanted) or cli.overview())
    return context.ok
  end
  local command = commands[name]
  if not command then
    io.stderr:write(core_text.escape("pbl: unknown command '" .. name .. "' ('pbl --help' lists them)"), "\n")
    return context.usage
  end
  local rest = {}
  for i = 2, #argv do rest[#rest + 1] = argv[i] end
  local opts, args = options.parse(command, rest)
  local problem = not opts and args or nil
  if opts and opts.help then
    out:line(options.help(command))
    return context.ok
  end
  if not problem and command.prepare then problem = command.prepare(opts, args) end
  if problem then
    io.stderr:write(core_text.escape("pbl " .. name .. ": " .. problem), "\nusage: " .. command.usage .. "\n")
    return context.usage
  end
  -- Commands about the files beside the database need no module.
  if command.no_module then return command.run(context.new(nil, out), opts, args) end
  local pb, why = open_module(load or require)
  if not pb then
    out:problem(why)
    return 3
  end
  return command.run(context.new(pb, out), opts, args)
end

return cli
