-- .NET code calling into the script world: a C# class (examples.dll) makes
-- a Java list by class name and fills it through Teasel.Script, and gives a
-- script object a method whose body is one of its own methods.
-- Run it:   holm examples/callbacks.lua
--
-- Objects cross as reference texts: holm.ref(obj) gives "obj_<id>", and
-- holm.deref(text) the object back.
holm.load("sorrel")
holm.load("sedge")
holm.shared("teasel"):LoadDotNETLibrary(holm.dir .. "/examples.dll")
local scripted = holm.new("Holm.Examples.Scripted")

local list = holm.deref(scripted:MakeList("java.util.ArrayList", "made", "by C#"))
print("C# made a " .. list:getClass():getName() .. ": " .. tostring(list))

local target = holm.new("java.lang.StringBuilder")
scripted:Teach(holm.ref(target))
print("installed: " .. target:describe(5, "a b", 2.5))
print("no arguments: " .. target:describe())
