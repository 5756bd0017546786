-- Timing helpers of the Lua benchmarks: CPU seconds of this process
-- (os.clock), medians of several runs, each after a full collection, and
-- the verdicts of the goals (a missed goal is marked MISSED).
local M = {}

-- verdict(met) gives "ok" or "MISSED" and counts the missed ones;
-- missed() is that count.
function M.goals()
  local missed = 0
  return {
    verdict = function(met)
      if met then return "ok" end
      missed = missed + 1
      return "MISSED"
    end,
    missed = function() return missed end,
  }
end

function M.median(list)
  table.sort(list)
  return list[math.floor((#list + 1) / 2)]
end

-- The median CPU time of runs calls of f (each call repeated times times),
-- per call of f.  Each run starts after a full collection, so that it pays
-- for its own garbage and not for the run's before.
function M.measure(runs, times, f)
  local results = {}
  for r = 1, runs do
    collectgarbage("collect")
    local start = os.clock()
    for _ = 1, times do f() end
    results[r] = (os.clock() - start) / times
  end
  return M.median(results)
end

-- A subject against its baseline on a shared machine: runs pairs of
-- (baseline, subject), each after a full collection, so that both see the
-- same conditions; subject(result of the baseline) may use what the
-- baseline made.  Returns the medians of the baseline, of the subject and
-- of the pairs' ratios.
function M.compare(runs, baseline, subject)
  local base_times, subject_times, ratios = {}, {}, {}
  for r = 1, runs do
    collectgarbage("collect")
    local start = os.clock()
    local made = baseline()
    base_times[r] = os.clock() - start
    collectgarbage("collect")
    start = os.clock()
    subject(made)
    subject_times[r] = os.clock() - start
    ratios[r] = subject_times[r] / base_times[r]
  end
  return M.median(base_times), M.median(subject_times), M.median(ratios)
end

return M
