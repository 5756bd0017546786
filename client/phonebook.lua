-- pbl, the phonebook's command-line client: a Lua script over
-- libphonebooklua, written as a device script would be.  Run it through
-- the pbl launcher, which sets the paths; 'pbl --help' lists the commands.
local cli = require "pbclient.cli"
os.exit(cli.run(arg))
