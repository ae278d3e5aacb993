-- .NET objects through their life: made from a per-type template, given to
-- .NET and let go by the script, made on two threads at once, finalized
-- within a bounded time once released, and handed to the script from each
-- place it gets one. Each case returns the value checked against the
-- expected one.
-- Usage: holm dotnet_objects.lua <LibA.dll>
local libA = assert(arg[1], "usage: holm dotnet_objects.lua <LibA.dll>")
assert(holm.load("sedge"))
holm.shared("teasel"):LoadDotNETLibrary(libA)
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")

-- Waits up to `seconds` for check() to hold, without touching .NET.
local function within(seconds, check)
  local deadline = holm.clock() + seconds
  repeat
    if check() then return true end
    holm.sleep(0.02)
  until holm.clock() > deadline
  return check()
end

local Finalized = holm.class("Holm.Tests.Finalized")

local cases = {
  { "an object released while .NET holds it is still there", function()
      local list = holm.new("System.Collections.ArrayList")
      do list:Add(holm.new("System.Text.StringBuilder", "kept")) end
      for _ = 1, 3 do collectgarbage() end
      holm.class("System.GC"):Collect()
      return tostring(list:get_Item(0)) .. " " .. list:get_Item(0).Length
    end, "kept 4" },
  { "objects of one type share nothing but their tables", function()
      local a, b = holm.new("System.Text.StringBuilder", "a"), holm.new("System.Text.StringBuilder", "b")
      a:Append("x")
      a = nil
      collectgarbage()
      b:Append("y")
      return tostring(b)
    end, "by" },
  { "generic instantiations have tables of their own", function()
      local ints = holm.new("System.Collections.Generic.List`1[System.Int32]")
      local texts = holm.new("System.Collections.Generic.List`1[System.String]")
      ints:Add(5)
      texts:Add("five")
      local ok = pcall(ints.Add, ints, "five")
      return ints:get_Item(0) .. " " .. texts:get_Item(0) .. " " .. tostring(ok)
    end, "5 five false" },
  { "a type with events, then one without", function()
      local hands, ran = holm.new("Holm.Tests.Hands"), 0
      hands.Changed = function() ran = ran + 1 end
      hands:Raise()
      local sb = holm.new("System.Text.StringBuilder")
      sb:Append("z")
      return ran .. tostring(sb)
    end, "1z" },
  { "a static class", function()
      return holm.class("System.Math"):Max(2, 3) .. holm.class("System.IO.Path"):GetExtension("a.txt")
    end, "3.txt" },
  { "calls made from a handler while a call of as many arguments runs", function()
      local hands, Tools = holm.new("Holm.Tests.Hands"), holm.class("Holm.Tests.Tools")
      local inner = {}
      hands.Changed = function() inner[#inner + 1] = Tools:Twice(100) .. Tools:Twice(#inner) end
      local exact = hands:Relay(7)            -- arguments of the parameters' types: the compiled call
      local wide = hands:RelayWide(40, "ab")  -- an int for a long: reflection's path
      return exact .. " " .. tostring(wide) .. " " .. table.concat(inner, ",")
    end, "8 42 2000,2002" },
  { "a field, a property, a method result, a delegate's arguments", function()
      local hands = holm.new("Holm.Tests.Hands")
      local seen
      local text = hands:Pass(function(sb, day) seen = tostring(sb) .. " " .. day.Month; return "ok" end)
      return table.concat({ tostring(hands.Field), tostring(hands.Property), hands.When.Year, hands.Day.Month,
        hands:Numbers().Count, hands:Version().Build, seen, text }, " ")
    end, "field property 2024 3 2 3 argument 12 ok" },
  { "the same new type on two threads at once", function()
      local made, errors = 0, {}
      local function make()
        local ok, err = pcall(function()
          for _ = 1, 20 do
            local v = holm.new("System.Collections.Generic.Queue`1[System.Double]")
            v:Enqueue(1.5)
            if v:Peek() == 1.5 then made = made + 1 end
          end
        end)
        if not ok then errors[#errors + 1] = tostring(err) end
      end
      local t = holm.new("System.Threading.Thread", make)
      t:Start()
      make()
      t:Join()
      return made .. (errors[1] or "")
    end, "40" },
  { "objects let go in a loop of property reads end during it", function()
      if testlib.sanitized then return true end
      local DateTime = holm.class("System.DateTime")
      local before = testlib.rss()
      for i = 1, 3000 do
        local _ = DateTime.Now  -- a wrapped DateTime with its tables, some 60 kB
        if i % 100 == 0 then collectgarbage() end
      end
      return testlib.rss() - before < 20 * 1024
    end, true },
  { "a released object's finalizer runs while the script waits", function()
      local before = Finalized.Runs
      local f = holm.new("Holm.Tests.Finalized")
      -- Collected while alive, the object is old: only a full collection
      -- makes its finalizer due, not the young ones allocation brings.
      holm.class("System.GC"):Collect()
      f = nil
      collectgarbage()
      collectgarbage()
      return within(5, function() return Finalized.Runs > before end)
    end, true },
}

local failed = testlib.runCases(cases)
print(("%d of %d cases passed"):format(#cases - failed, #cases))
os.exit(failed == 0 and 0 or 1)
