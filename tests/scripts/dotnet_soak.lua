-- .NET objects made and let go from Lua for a long while: the process keeps
-- its size. A first round brings the runtime to its working size (JIT, the
-- collector's heap, the bridge's tables); the second, ten times as long,
-- must leave the resident size where the first one left it. Each leaked
-- object would keep a host record with its tables, a wrapper and a GC
-- handle; each leaked function a closure, a host object and a delegate.
-- The first round is whole; the second is the soak's count
-- (testlib.soakCount).
-- Usage: holm dotnet_soak.lua [rounds of the first round, default 500]
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")
local first = tonumber(arg[1]) or 500
assert(holm.load("sedge"))

local GC = holm.class("System.GC")
local Regex = holm.class("System.Text.RegularExpressions.Regex")


local function settle()
  collectgarbage(); GC:Collect(); GC:WaitForPendingFinalizers(); GC:Collect()
  holm.sleep(0); collectgarbage(); holm.sleep(0)
end

local made = 0
local function round(n)
  for i = 1, n do
    local sb = holm.new("System.Text.StringBuilder", "n")
    sb:Append(i):Append(" items")
    assert(sb:ToString() == "n" .. i .. " items")
    local list = holm.new("System.Collections.ArrayList")
    list:Add(sb); list:Add(i)
    assert(list.Count == 2)
    local m = holm.new("System.Text.RegularExpressions.Regex", "(\\d+) items"):Match(sb:ToString())
    assert(m.Success and m:get_Groups():get_Item(1).Value == tostring(i))
    assert(Regex:IsMatch("x" .. i, "^x\\d+$"))
    local d = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Int32]")
    d:Add("k" .. i, i)
    assert(d:get_Item("k" .. i) == i)
    local ints = holm.new("System.Collections.Generic.List`1[System.Int32]")
    ints:Add(i)
    assert(ints:Exists(function(x) return x == i end))
    made = made + 1
    if i % 500 == 0 then collectgarbage() end
  end
  settle()
end

local second = testlib.soakCount("rounds of the second round", first * 10)
local t0 = holm.clock()
round(first)
local after1 = testlib.rss()
round(second)
local after2 = testlib.rss()
local seconds = holm.clock() - t0
print(("dotnet soak: %d rounds in %.1f s; resident %d kB after the first round, %d kB after the second")
  :format(made, seconds, after1, after2))

-- Under ASan freed memory stays in quarantine: the size says nothing there.
if not testlib.sanitized then
  -- Under a kilobyte a round: one object kept a round costs far more (an
  -- ArrayList holding a StringBuilder kept each round grew the process by
  -- about 170 kB a round), while the slow growth seen without one (about
  -- 450 bytes a round, source not yet known) stays below.
  local grew = after2 - after1  -- kB
  if grew >= second then
    print(("FAIL the second round kept %d kB (%.0f bytes a round)"):format(grew, grew * 1024 / second))
    os.exit(1)
  end
end
print("dotnet soak: ok")
