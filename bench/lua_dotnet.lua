-- .NET calls from a Lua loop through holm, against a bare MethodInfo.Invoke
-- of the same method from C# in this process (the floor).
-- Usage: holm lua_dotnet.lua <BenchCases.dll> [iterations]
-- Prints "case ns-holm ns-floor" lines.
local dll, n = assert(arg[1], "usage: holm lua_dotnet.lua <BenchCases.dll> [n]"), tonumber(arg[2]) or 200000
assert(holm.load("sedge"))
holm.shared("teasel"):LoadDotNETLibrary(dll)
local cases = holm.new("Holm.Bench.Cases")
local list = holm.new("System.Collections.ArrayList")
local sb, sb3 = holm.new("System.Text.StringBuilder"), holm.new("System.Text.StringBuilder", "abc")
local Math, DateTime = holm.class("System.Math"), holm.class("System.DateTime")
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
  { "a property read (StringBuilder.Length)", 6, function(k) for _ = 1, k do local _ = sb3.Length end end },
  { "a static call (Math.Abs)", 7, function(k) for _ = 1, k do Math:Abs(-5) end end },
  { "an object result (sb:Append(\"x\"))", 8, function(k)
      for i = 1, k do
        sb:Append("x")
        if i % 10000 == 0 then sb:Clear() end
      end
    end },
  { "DateTime.Now", 9, function(k) for _ = 1, k do local _ = DateTime.Now end end },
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
-- A DataTable of 1,000 rows filled (Rows:Add with three values) and read
-- back (pairs over Rows, three fields each): ns per table.
local Type = holm.class("System.Type")
local function table1000()
  local t = holm.new("System.Data.DataTable")
  t.Columns:Add("id", Type:GetType("System.Int32"))
  t.Columns:Add("name", Type:GetType("System.String"))
  t.Columns:Add("score", Type:GetType("System.Double"))
  local rows = t.Rows
  for i = 1, 1000 do rows:Add(i, "n" .. i, i * 0.5) end
  local sum = 0
  for _, row in pairs(rows) do sum = sum + row:get_Item("id") + #row:get_Item("name") + row:get_Item("score") end
  assert(sum > 0)
end
local tables = math.max(3, n // 20000)
ns = time(tables, function(k) for _ = 1, k do table1000() end end)
print(("a 1,000-row DataTable filled and read %.1f %.1f"):format(ns, cases:ReflectionFloor(10, n)))
