-- .NET classes from Lua: collections, text, regular expressions, errors,
-- and a class of our own loaded from an assembly.
-- Run it:   holm examples/dotnet.lua
--
-- Classes are named by their full .NET names. Methods are called with ':'
-- and choose among overloads by the arguments; properties read and write
-- as fields. .NET strings and numbers arrive as Lua values, booleans as Lua
-- booleans; other objects as objects. Lua functions assigned under an
-- event's name run when the event is raised (with no arguments).
holm.load("sedge")

-- Collections: a list, a dictionary, a generic list.
local list = holm.new("System.Collections.ArrayList")
for _, word in ipairs({ "pear", "apple", "fig" }) do list:Add(word) end
list:Sort()
local words = {}
for _, w in pairs(list) do words[#words + 1] = w end
print("sorted: " .. table.concat(words, " ") .. " (" .. #list .. " words)")
print("contains fig: " .. tostring(list:Contains("fig")))

local ages = holm.new("System.Collections.Hashtable")
ages:Add("Ada", 36)
ages:Add("Alan", 41)
print("Ada is " .. ages:get_Item("Ada") .. ", " .. ages.Count .. " entries")

local squares = holm.new("System.Collections.Generic.List`1[System.Int32]")
for i = 1, 5 do squares:Add(i * i) end
print("squares: " .. squares.Count .. ", the third " .. squares:get_Item(2))

-- Text.
local sb = holm.new("System.Text.StringBuilder", "Hello")
sb:Append(", "):Append("world"):Append(42)
print("builder: " .. tostring(sb) .. " (" .. sb.Length .. " characters)")
local String = holm.class("System.String")
print("formatted: " .. String:Format("{0} + {1} = {2}", 1, 2, 3))
print("repeated: " .. tostring(holm.new("System.String", "=", 3)))

-- A regular expression: the first match and its group.
local regex = holm.new("System.Text.RegularExpressions.Regex", "(\\d+)-(\\d+)")
local m = regex:Match("call 555-1234 now")
print("match: " .. m.Value .. ", first group " .. m:get_Groups():get_Item(1).Value)

-- Static members through the class object.
local Math = holm.class("System.Math")
print("max: " .. Math:Max(3, 7) .. ", sqrt 2 = " .. string.format("%.4f", Math:Sqrt(2)))

-- A .NET exception is a Lua error that pcall catches; the bridge goes on.
local ok, err = pcall(function() return list:get_Item(10) end)
print("caught: " .. tostring(not ok) .. " (" .. tostring(err):match("System%.[%w%.]+") .. ")")

-- Our own class, from examples.dll beside holm.
holm.shared("teasel"):LoadDotNETLibrary(holm.dir .. "/examples.dll")
local t = holm.new("Holm.Examples.Thermostat", 21.5)
local alarms = 0
t.TooCold = function() alarms = alarms + 1 end
t:Record(19)
t:Record(23.5)
t:Record(18.25)
print(("thermostat: target %.1f, %d readings, average %.2f, %d alarm(s), %s"):format(
  t.Target, t.Readings, t:Average(), alarms, holm.class("Holm.Examples.Thermostat"):Describe(t:Average())))
