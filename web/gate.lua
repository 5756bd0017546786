-- Run by the CGI interpreter before each page (LUA_INIT in the server's
-- configuration): the page runs only when the request passes pbweb.gate.
require("pbweb.gate").enforce()
