-- What the test scripts share: a table of cases run and counted, the soaks'
-- counts, the process's resident size, a leak check over repeated rounds,
-- waiting with events running, and a screenshot's pixels.
-- Loaded from beside the script:
--   package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
--   local testlib = require("testlib")
local testlib = {}

-- Under AddressSanitizer freed memory stays in its quarantine: the process's
-- size says nothing there, and the size checks are left out.
testlib.sanitized = os.getenv("HOLM_SANITIZED") == "1"

-- A soak's count on this machine: `count` divided by HOLM_SOAK_DIVISOR (a
-- whole number, 1 when unset), which a slower machine sets (the i386 lane,
-- under its emulator). The count run is printed beside the whole one, so a
-- soak is never cut without a word.
function testlib.soakCount(what, count)
  local text = os.getenv("HOLM_SOAK_DIVISOR")
  local divisor = 1
  if text and text ~= "" then
    divisor = text:match("^%d+$") and tonumber(text)
    if not divisor or divisor < 1 then
      error(("HOLM_SOAK_DIVISOR=%q is not a whole number of 1 or more"):format(text), 2)
    end
  end
  local run = math.max(1, count // divisor)
  print(("soak: %s: %d of %d (HOLM_SOAK_DIVISOR=%d)"):format(what, run, count, divisor))
  return run
end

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

-- Waits, with events running, until cond() holds; fails naming `what`
-- after `seconds` (10).
function testlib.waitFor(what, cond, seconds)
  local deadline = holm.clock() + (seconds or 10)
  while not cond() do
    assert(holm.clock() < deadline, "timed out waiting for " .. what)
    holm.sleep(0.02)
  end
end

-- A screenshot of the whole X screen, an XWD dump written to `file` (left
-- there to look at): its width and height, pixel(x, y) -> r, g, b, and
-- drawn(x, y, w, h) -> the distinct colours and the dark pixels (r + g + b
-- below 200) of a rectangle, which must lie on the screen.
function testlib.screenshot(file)
  assert(os.execute("xwd -root -silent -out '" .. file .. "'"), "xwd failed")
  local f = assert(io.open(file, "rb"))
  local data = f:read("a")
  f:close()
  local headerSize, _, _, depth, width, height, _, byteOrder, _, _, _, bpp, bytesPerLine, _, redMask, greenMask,
    blueMask, _, _, ncolors = string.unpack(">" .. ("I4"):rep(20), data)
  assert(bpp == 32 and depth == 24, "a 24-bit screen")
  local base = headerSize + ncolors * 12
  local order = byteOrder == 0 and "<I4" or ">I4"
  local shot = { width = width, height = height }
  function shot.pixel(x, y)
    local v = string.unpack(order, data, base + y * bytesPerLine + x * 4 + 1)
    return (v & redMask) >> 16, (v & greenMask) >> 8, v & blueMask
  end
  function shot.drawn(x, y, w, h)
    assert(x >= 0 and y >= 0 and width >= x + w and height >= y + h,
      ("the rectangle %d,%d %dx%d is on the %dx%d screen"):format(x, y, w, h, width, height))
    local colours, distinct, dark = {}, 0, 0
    for py = y, y + h - 1 do
      for px = x, x + w - 1 do
        local r, g, b = shot.pixel(px, py)
        local colour = r << 16 | g << 8 | b
        if not colours[colour] then
          colours[colour] = true
          distinct = distinct + 1
        end
        if r + g + b < 200 then dark = dark + 1 end
      end
    end
    return distinct, dark
  end
  return shot
end

return testlib
