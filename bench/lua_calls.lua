-- Per-call cost of Java calls from a Lua loop through holm. Prints one line
-- per case: "<case> <ns per call>". arg[1]: iterations (default 1,000,000).
local n = tonumber(arg[1]) or 1000000
-- arg[2]: the class path holding JavaCases (the data of the sort row);
-- arg[3]: the Java home to run (the other columns use the same).
holm.load("sorrel", { classpath = arg[2], java_home = arg[3] })
do  -- which JVM this column ran on, and with which options
  local System = holm.class("java.lang.System")
  local args = holm.class("java.lang.management.ManagementFactory"):getRuntimeMXBean():getInputArguments()
  print(("# holm: JVM %s %s, options %s"):format(System:getProperty("java.vm.name"),
    System:getProperty("java.vm.version"), tostring(args)))
end
local list = holm.new("java.util.ArrayList")
local text = holm.new("java.lang.String", "some text to search in")
local StringBuilder = holm.class("java.lang.StringBuilder")

local function time(name, iterations, body)
  body(math.min(1000, iterations))  -- warm up: resolution caches, the JIT
  collectgarbage()
  local t0 = holm.clock()
  local own = body(iterations)  -- a body that times itself returns its seconds
  local ns = (own or (holm.clock() - t0)) * 1e9 / iterations
  print(string.format("%-38s %10.1f", name, ns))
end

-- What the language itself costs, for reading the rows below.
time("baseline: empty loop", n, function(k)
  for _ = 1, k do end
end)
local isobject = holm.isobject
time("baseline: trivial C function call", n, function(k)
  for _ = 1, k do isobject(nil) end
end)
time("instance call ArrayList.size()", n, function(k)
  for _ = 1, k do list:size() end
end)
time("int -> int String.indexOf(int)", n, function(k)
  for _ = 1, k do text:indexOf(120) end
end)
-- Each object is let go inside the timed region: the collector runs and the
-- records are released before the clock stops.
time("new StringBuilder()", n // 10, function(k)
  local t0 = holm.clock()
  for _ = 1, k do StringBuilder() end
  collectgarbage()
  holm.sleep(0)  -- where collected objects are released
  return holm.clock() - t0
end)
time("String.indexOf(String)", n, function(k)
  for _ = 1, k do text:indexOf("search") end
end)
-- A static call on a class without a constructor that takes no arguments.
local Integer = holm.class("java.lang.Integer")
time("static Integer.parseInt(String)", n, function(k)
  for _ = 1, k do Integer:parseInt("123") end
end)
time("interface result list:iterator()", n, function(k)
  for _ = 1, k do list:iterator() end
end)
-- One sort of 10,000 shuffled Integers with a Lua Comparator (about 120,000
-- calls from Java into Lua), per sort.
local JavaCases = holm.class("JavaCases")
local Collections = holm.class("java.util.Collections")
local byValue = function(a, b) return a - b end
time("Collections.sort 10k, Lua Comparator", math.max(1, n // 100000) * 10, function(k)
  local total = 0
  for _ = 1, k do
    local data = JavaCases:shuffled(10000)
    local t0 = holm.clock()
    Collections:sort(data, byValue)
    total = total + (holm.clock() - t0)
  end
  -- time() measures the loop: the shuffles are taken out again below.
  return total
end)
