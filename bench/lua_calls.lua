-- Per-call cost of Java calls from a Lua loop through holm. Prints one line
-- per case: "<case> <ns per call>". arg[1]: iterations (default 1,000,000).
local n = tonumber(arg[1]) or 1000000
holm.load("sorrel")
local list = holm.new("java.util.ArrayList")
local text = holm.new("java.lang.String", "some text to search in")
local StringBuilder = holm.class("java.lang.StringBuilder")

local function time(name, iterations, body)
  body(1000)  -- warm up: resolution caches, the JIT
  collectgarbage()
  local t0 = holm.clock()
  body(iterations)
  local ns = (holm.clock() - t0) * 1e9 / iterations
  print(string.format("%-32s %10.1f", name, ns))
end

time("instance call ArrayList.size()", n, function(k)
  for _ = 1, k do list:size() end
end)
time("int -> int String.indexOf(int)", n, function(k)
  for _ = 1, k do text:indexOf(120) end
end)
time("new StringBuilder()", n // 10, function(k)
  for _ = 1, k do StringBuilder() end
end)
time("String.indexOf(String)", n, function(k)
  for _ = 1, k do text:indexOf("search") end
end)
