-- What the test scripts share: a table of cases run and counted, the
-- process's resident size, and a leak check over repeated rounds.
-- Loaded from beside the script:
--   package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
--   local testlib = require("testlib")
local testlib = {}

-- Under AddressSanitizer freed memory stays in its quarantine: the process's
-- size says nothing there, and the size checks are left out.
testlib.sanitized = os.getenv("HOLM_SANITIZED") == "1"

-- The resident size of the process in kB.
function testlib.rss()
  for line in io.lines("/proc/self/status") do
    local kb = line:match("^VmRSS:%s+(%d+)")
    if kb then return tonumber(kb) end
  end
end

-- The least growth of the resident size (kB) over `rounds` (3) calls of
-- round(), after one call that brings the process to its working size. A
-- leak grows every round; the runtimes' own threads (a JIT, a collector)
-- grow it once in a while, which the least of several rounds leaves out.
function testlib.leastGrowth(round, rounds)
  round()
  local least = math.huge
  for _ = 1, rounds or 3 do
    local before = testlib.rss()
    round()
    least = math.min(least, testlib.rss() - before)
  end
  return least
end

-- Runs cases of the form { name, fn, expected [, errorPattern] }: a case of
-- four entries expects fn to raise an error (one whose text holds the
-- pattern, unless it is nil); the others expect fn() == expected. Prints a
-- FAIL line for each case that does not hold; returns how many did not.
function testlib.runCases(cases)
  local failed = 0
  for _, case in ipairs(cases) do
    local name, fn, expected, pattern = case[1], case[2], case[3], case[4]
    local ok, result = pcall(fn)
    local good
    if #case >= 4 then
      good = not ok and (pattern == nil or tostring(result):find(pattern) ~= nil)
    else
      good = ok and result == expected
    end
    if not good then
      failed = failed + 1
      print(("FAIL %s: got %s %s, expected %s"):format(name, ok and "result" or "error", tostring(result),
        #case >= 4 and ("an error" .. (pattern and " with " .. pattern or "")) or tostring(expected)))
    end
  end
  return failed
end

return testlib
