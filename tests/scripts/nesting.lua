-- Lua -> Java or .NET -> Lua -> ... nested without end: the nesting ends
-- with a Lua error that unwinds through every level, on the script's thread
-- and on threads with small stacks, for both runtimes.
-- Usage: holm nesting.lua
assert(holm.load("sorrel")); assert(holm.load("sedge"))
local ints = holm.new("System.Collections.Generic.List`1[System.Int32]")
ints:Add(1)
local jlist = holm.new("java.util.ArrayList")
jlist:add(1)
local Consumer = "java.util.function.Consumer"

-- Nests through `via` until refused; gives the depth reached and the error.
local function nest(via)
  local depth, deepest = 0, 0
  local f
  f = function()
    depth = depth + 1
    deepest = math.max(deepest, depth)
    if via == "dotnet" then ints:ForEach(f) else jlist:forEach(holm.proxy(Consumer, f)) end
    depth = depth - 1
  end
  local ok, err = pcall(f)
  return ok, deepest, err
end

for _, via in ipairs({ "dotnet", "java" }) do
  local ok, deepest, err = nest(via)
  assert(not ok and tostring(err):find("nested too deep"), via .. ": " .. tostring(err))
  assert(deepest >= 10, via .. " reached only " .. deepest)
  -- Everything unwound: the bridges work as before.
  assert(ints.Count == 1 and jlist:size() == 1)
end

-- On threads of 512 KiB, the error reaches the thread's report, not a crash.
local reports = {}
holm.threaderror = function(message) reports[#reports + 1] = message end
local dotnet = holm.new("System.Threading.Thread", function()
  local ok, _, err = nest("dotnet")
  assert(not ok, "unlimited nesting on a small .NET thread")
  error(err, 0)
end, 512 * 1024)
dotnet:Start(); dotnet:Join()
local java = holm.new("java.lang.Thread", nil, holm.proxy("java.lang.Runnable", function()
  local ok, _, err = nest("java")
  assert(not ok, "unlimited nesting on a small Java thread")
  error(err, 0)
end), "small", 512 * 1024)
java:start(); java:join()
assert(#reports == 2, #reports)
for _, r in ipairs(reports) do assert(r:find("nested too deep"), r) end
print("nesting: ok")
