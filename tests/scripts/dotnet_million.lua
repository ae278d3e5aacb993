-- A million .NET objects made and let go from Lua, nothing else: the
-- resident size stays flat after a warm-up of 100,000 (under 10 MB more at
-- the end). With HOLM_DOTNET_COLLECT=exact (a full collection at each
-- creation and release) the count is 20,000, after 2,000. The warm-up is
-- whole; the objects after it are the soak's count (testlib.soakCount).
-- Usage: holm dotnet_million.lua [objects] [warm-up]
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")
local exact = os.getenv("HOLM_DOTNET_COLLECT") == "exact"
local total = tonumber(arg[1]) or (exact and 20000 or 1000000)
local warm = tonumber(arg[2]) or total // 10
total = warm + testlib.soakCount("objects after the warm-up", total - warm)
assert(holm.load("sedge"))

local function make(n)
  for i = 1, n do
    local sb = holm.new("System.Text.StringBuilder")
    if i % 1000 == 0 then sb:Append(i) end
  end
  collectgarbage()
  holm.sleep(0.05)  -- the releases, and the coalesced collection after them
end

local t0 = holm.clock()
make(warm)
local before = testlib.rss()
make(total - warm)
local after = testlib.rss()
print(("dotnet million: %d objects in %.1f s (%s collections); resident %d kB after %d, %d kB at the end")
  :format(total, holm.clock() - t0, exact and "exact" or "coalesced", before, warm, after))
if not testlib.sanitized and after - before >= 10 * 1024 then
  print(("FAIL the process grew by %d kB after the warm-up"):format(after - before))
  os.exit(1)
end
print("dotnet million: ok")
