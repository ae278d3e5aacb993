-- A console tour of the Java bridge: collections, StringBuilder, the fields
-- and overloads of a small class, and a Java exception caught with pcall.
-- Run it with:  holm examples/tour.lua   (see the README for the set-up)
-- The example classes are built into examples.jar next to the holm binary.
holm.load("sorrel", { classpath = holm.dir .. "/examples.jar" })

print("== collections")
local ArrayList = holm.class("java.util.ArrayList")
local fruit = ArrayList()
for _, name in ipairs({ "pear", "apple", "fig" }) do fruit:add(name) end
fruit:add(1, "plum")                      -- add(int, Object): the overload by arguments
print("size", fruit:size(), "first", fruit:get(0), "second", fruit:get(1))
print("contains fig?", fruit:contains("fig"), "index of apple", fruit:indexOf("apple"))
local Collections = holm.class("java.util.Collections")
Collections:sort(fruit)                   -- a static method, called on the class
print("sorted", fruit:toString())

local map = holm.new("java.util.HashMap")
map:put("one", 1); map:put("two", 2.5); map:put("three", true)
print("map", map:get("one"), map:get("two"), map:get("three"), map:get("none"))

print("== StringBuilder")
local sb = holm.new("java.lang.StringBuilder", "Holm")
sb:append(" drives "):append("Java"):append(' ' .. 17)
sb:insert(0, ">> ")
print(sb:toString(), "length", sb:length(), "char 3", sb:charAt(3))
print("reversed", sb:reverse():toString())

print("== fields and overloads")
local Account = holm.class("Account")
local acc = Account("Ada", 100)
acc:deposit(50)                           -- deposit(long)
acc:deposit(" 25 ")                       -- deposit(String)
print(acc:describe(), "owner field", acc.owner, "balance field", acc.balance)
acc.rate = 0.5
print("interest at", acc.rate, "is", acc:interest())
print("opened so far", Account.opened, "bank", Account:bank())

print("== classes without a no-argument constructor")
-- Their class objects have no Java object: static members and constructors
-- are theirs to call.
local Integer = holm.class("java.lang.Integer")
print("parseInt", Integer:parseInt("1234") + 1, "MAX_VALUE", Integer.MAX_VALUE, "hex", Integer:toHexString(48879))
local LocalDate = holm.class("java.time.LocalDate")
local leap = LocalDate:of(2024, 2, 29)
print("2024-02-29 is a", leap:getDayOfWeek():toString(), "day", leap:getDayOfYear(), "of the year")
local file = holm.new("java.io.File", "/tmp/holm-tour.txt")
print("file name", file:getName(), "parent", file:getParent())

print("== arrays, varargs and Lua functions as Java interfaces")
local words = holm.new("java.lang.String", "kiwi,fig,banana"):split(",")   -- a String[]
print("split gives", #words, "words; the first is", words[1])          -- indexes from 1, as in Lua
local Arrays = holm.class("java.util.Arrays")
print("a table as int[]:", Arrays:toString({ 3, 1, 2 }))
print("varargs:", holm.class("java.lang.String"):format("%s has %d letters", "holm", 4))
local byLength = holm.new("java.util.ArrayList", Arrays:asList("pear", "fig", "banana"))
byLength:sort(function(a, b) return #a - #b end)                    -- a Lua Comparator
print("sorted by length", tostring(byLength))
for i, w in pairs(byLength) do io.write(i, ":", w, " ") end print()

print("== exceptions")
local ok, err = pcall(function() return acc:withdraw(1000) end)
print("withdraw 1000:", ok, err)
print("the exception itself:", err.java:getClass():getName(), err.java:getMessage())
acc.frozen = true
ok, err = pcall(acc.withdraw, acc, 1)
print("frozen:", ok, err)
acc.frozen = false
print("after the errors the bridge goes on:", acc:withdraw(75))

print("== sharing")
holm.share("main-account", acc)
print("shared object is the same:", holm.shared("main-account") == acc)
