-- Java threads and .NET in one script: a pool thread that called .NET must
-- not hold up .NET's collections afterwards, classes first asked for on
-- several threads at once come out whole, and the script may end while
-- pool threads still run Lua functions.
-- Usage: holm threads.lua (run under a time limit: a hang fails it)
assert(holm.load("sorrel")); assert(holm.load("sedge"))
local Executors = holm.class("java.util.concurrent.Executors")
local GC = holm.class("System.GC")

-- One pool thread calls .NET and goes back to waiting in Java; the script's
-- next .NET object (a collection) must not wait for it.
local sb = holm.new("System.Text.StringBuilder")
local one = Executors:newFixedThreadPool(1)
one:submit(holm.proxy("java.lang.Runnable", function() sb:Append("x") end)):get()
holm.new("System.Text.StringBuilder")
GC:Collect()
assert(sb:ToString() == "x")
one:shutdown()

-- Eight pool threads make .NET objects (the first of each class on several
-- threads at once) while the script makes its own and forces collections.
local pool = Executors:newFixedThreadPool(8)
local done, futures = 0, {}
local classes = { "System.Text.StringBuilder", "System.Collections.ArrayList", "System.Collections.Hashtable",
                  "System.Collections.Stack", "System.Collections.Queue", "System.Random" }
for i = 1, 64 do
  futures[i] = pool:submit(holm.proxy("java.lang.Runnable", function()
    for _, name in ipairs(classes) do assert(holm.new(name), name) end
    local b = holm.new("System.Text.StringBuilder")
    for k = 1, 20 do b:Append(k) end
    local l = holm.new("System.Collections.ArrayList")
    l:Add(b:ToString())
    assert(l:get_Item(0):sub(1, 5) == "12345")
    done = done + 1
  end))
end
for _ = 1, 50 do
  holm.new("System.Text.StringBuilder"):Append("main")
  GC:Collect()
end
for _, f in ipairs(futures) do f:get() end
assert(done == 64, done)
pool:shutdown()

-- A function that is a thread's whole body and fails ends its thread only:
-- the error goes to holm.threaderror (or standard error), on either runtime.
local errors = {}
holm.threaderror = function(message) errors[#errors + 1] = message end
local t = holm.new("System.Threading.Thread", function() error("from a .NET thread") end)
t:Start(); t:Join()
holm.class("System.Threading.ThreadPool"):QueueUserWorkItem(function() error("from a pool work item") end)
local timer = holm.new("System.Threading.Timer", function() error("from a timer") end, nil, 0, -1)
local jt = holm.new("java.lang.Thread", holm.proxy("java.lang.Runnable", function() error("from a Java thread") end))
jt:start(); jt:join()
local deadline = holm.clock() + 10
while #errors < 4 and holm.clock() < deadline do holm.sleep(0.01) end
local seen = table.concat(errors, "\n")
for _, what in ipairs({ "from a .NET thread", "from a pool work item", "from a timer", "from a Java thread" }) do
  assert(seen:find(what, 1, true), what .. " not reported: " .. seen)
end
assert(seen:find("stack traceback", 1, true), "the report has the Lua traceback")
holm.threaderror = nil
timer:Dispose()
-- Where a .NET caller waits for the result, the error is its exception.
local ints = holm.new("System.Collections.Generic.List`1[System.Int32]")
ints:Add(2); ints:Add(1)
local ok, err = pcall(ints.Sort, ints, function() error("no order") end)
assert(not ok and err:find("InvalidOperationException"), err)

-- The script ends while pool threads are inside Lua functions that call
-- .NET: they are stopped, and the process ends cleanly.
local busy = Executors:newFixedThreadPool(4)
for _ = 1, 8 do
  busy:submit(holm.proxy("java.lang.Runnable", function()
    for k = 1, 1e6 do holm.new("System.Text.StringBuilder"):Append(k) end
  end))
end
holm.class("java.lang.Thread"):sleep(200)
print("threads: ok")
