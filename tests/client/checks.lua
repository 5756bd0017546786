-- The client tests' checks: a failed check is reported with its detail and
-- counted, and finish() ends the run with the count as its exit status.
local checks = {}

local failures = 0

function checks.check(condition, what, detail)
  if not condition then
    failures = failures + 1
    io.write("FAILED: ", what, detail and ("\n  " .. tostring(detail):gsub("\n", "\n  ")) or "", "\n")
  end
end

-- Ends the run: "N <what> checks failed" and exit status 1, or "<done>".
function checks.finish(what, done)
  if failures > 0 then
    io.write(failures, " ", what, " checks failed\n")
    os.exit(1)
  end
  io.write(done, "\n")
end

return checks
