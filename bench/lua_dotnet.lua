-- .NET calls from a Lua loop through holm, against a bare MethodInfo.Invoke
-- of the same method from C# in this process (the floor).
-- Usage: holm lua_dotnet.lua <BenchCases.dll> [iterations]
-- Prints "case ns-holm ns-floor" lines.
local dll, n = assert(arg[1], "usage: holm lua_dotnet.lua <BenchCases.dll> [n]"), tonumber(arg[2]) or 200000
assert(holm.load("sedge"))
holm.shared("teasel"):LoadDotNETLibrary(dll)
local cases = holm.new("Holm.Bench.Cases")
local list = holm.new("System.Collections.ArrayList")
local clock = holm.clock

local function time(count, f)
  f(1000)
  local best = math.huge
  for _ = 1, 3 do
    local t0 = clock()
    f(count)
    best = math.min(best, (clock() - t0) * 1e9 / count)
  end
  return best
end

local rows = {
  { "ArrayList.Count", 0, function(k) for _ = 1, k do list:get_Count() end end },
  { "int -> int (Twice)", 1, function(k) for i = 1, k do cases:Twice(i) end end },
  { "a string argument (Length)", 2, function(k) for _ = 1, k do cases:Length("search") end end },
  { "a boolean result (Even)", 5, function(k) for i = 1, k do cases:Even(i) end end },
}
for _, r in ipairs(rows) do
  local ns = time(n, r[3])
  print(("%s %.1f %.1f"):format(r[1], ns, cases:ReflectionFloor(r[2], n)))
end
-- Creation: each object is made and let go inside the timed loop (the
-- bridge's forced collections included).
local made = math.max(50, n // 1000)
local ns = time(made, function(k)
  for _ = 1, k do
    holm.new("System.Text.StringBuilder")
  end
  collectgarbage()
end)
print(("new System.Text.StringBuilder() %.1f %.1f"):format(ns, cases:ReflectionFloor(4, n)))
