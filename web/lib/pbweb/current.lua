-- The login of the request being answered, once pbweb.gate has checked
-- it: {user =, key = the hash of the session cookie, read_only =}, or nil
-- on the pages that need none.  A module of its own so that the token and
-- HTML helpers can read it without requiring the gate.
return { session = nil }
