-- The holm module against the real JVM: every function, values both ways,
-- errors, script methods. arg[1] is the class path of the test classes.
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")

local classpath = assert(arg[1], "usage: api.lua <test classes>")

local jars = assert(arg[2], "usage: api.lua <test classes> <test jars>")

-- Errors before any bridge is loaded.
local ok, err = pcall(holm.load, "nosuchbridge")
assert(not ok and err:find("no plug%-in 'nosuchbridge'"), err)
ok, err = pcall(holm.class, "java.util.Vector")
assert(not ok and err:find("java.util.Vector"), err)
assert(type(holm.version) == "string" and type(holm.dir) == "string")

assert(holm.load("sorrel", { classpath = classpath }) == true)
assert(holm.load("sorrel") == true, "a second load keeps the running bridge")

-- Classes: one class object per name, dotted or slashed.
local Vector = holm.class("java.util.Vector")
assert(holm.isobject(Vector) and not holm.isobject({}))
assert(holm.class("java/util/Vector") == Vector)
ok, err = pcall(holm.class, "no.such.Clazz")
assert(not ok and err:find("no.such.Clazz"), err)
ok, err = pcall(holm.new, "no.such.Clazz", 1)
assert(not ok and err:find("unknown class 'no.such.Clazz'"), err)

-- A class whose static initializer throws is there but cannot be used: its
-- look-up names the initializer's exception and its cause, and so do later
-- ones (where Java says only "Could not initialize class"); the error holds
-- the exception.
ok, err = pcall(holm.class, "BrokenInit")
assert(not ok and err:find("ExceptionInInitializerError (caused by java.lang.NumberFormatException: " ..
                           'For input string: "not a number")', 1, true), tostring(err))
assert(err.java:getCause():getMessage() == 'For input string: "not a number"', tostring(err))
ok, err = pcall(holm.new, "BrokenInit")
assert(not ok and err:find("Could not initialize class BrokenInit", 1, true) and
       err:find("ExceptionInInitializerError (caused by java.lang.NumberFormatException", 1, true), tostring(err))

-- A class path given to a later load is added to the running VM's, after its
-- own: the classes of the jars it names (`dir/*`: every jar of the
-- directory) are found from then on, by the bridge and by Java code of the
-- class path alike. Entries the class path has already are not added again.
local Loading = holm.class("Loading")
ok, err = pcall(holm.class, "Later")
assert(not ok and err:find("unknown class 'Later'"), tostring(err))
assert(not pcall(Loading.found, Loading, "Later"))
assert(holm.load("sorrel", { classpath = jars .. "/*:" .. classpath }) == true)
local later = holm.new("Later")
later:add(1)
assert(later:size() == 1 and later:where():sub(-10) == "/later.jar", later:where())
assert(Loading:found("Later") == "Later")
local loaded = holm.class("java.lang.System"):getProperty("java.class.path")
local function count(text, plain)
  local n, at = 0, 1
  while true do
    local s, e = text:find(plain, at, true)
    if not s then return n end
    n, at = n + 1, e + 1
  end
end
assert(count(loaded, "later.jar") == 1 and count(loaded, classpath) == 1, loaded)
-- Class.forName called by a script searches the class path, however it is
-- called (a static method through an object is a call from no Java class).
assert(later:getClass():forName("Fixture"):getName() == "Fixture")
assert(holm.class("java.lang.Class"):forName("Later"):getName() == "Later")

-- A class without a no-argument constructor has a class object too: its
-- static members are called as any object's members, calling it constructs,
-- and its instance members are refused (it has no object to use them on).
local ND = holm.class("NoDefault")
assert(holm.isobject(ND) and holm.class("NoDefault") == ND and tostring(ND):find("NoDefault"))
assert(ND:twice(21) == 42 and ND.count == 1)
ND.count = 5
assert(ND.count == 5 and holm.new("Fixture") ~= nil)
assert(ND(3).value == 3 and holm.new("NoDefault", 4).value == 4)
ok, err = pcall(function() return ND:twice("x") end)
assert(not ok and err:find("cannot pass a string as int") and err:find("api.lua"), err)
ok, err = pcall(function() return ND.value end)
assert(not ok and err:find("value is an instance field of NoDefault"), err)
-- So does a class whose constructor without arguments throws; made without
-- arguments, its objects fail with the constructor's exception.
local Refuses = holm.class("Refuses")
assert(Refuses:seven() == 7 and Refuses(3).value == 3)
ok, err = pcall(holm.new, "Refuses")
assert(not ok and tostring(err):find("IllegalStateException: not today"), tostring(err))
-- Its static overloads (inherited from Picks) are chosen as Picks' are, and
-- as the peer's own static calls (Java's reflection, for Java code) choose.
local Picks = holm.class("Picks")
local LBridge = holm.class("LBridge")
local list = holm.new("java.util.ArrayList")
for _, args in ipairs({{1}, {1 << 40}, {1.5}, {true}, {"s"}, {list}, {Picks}, {{1, 2}},
                       {function() end}, {"a", 1, 2}, {"a"}}) do
  local viaClass, viaSubclass = Picks:pick(table.unpack(args)), ND:pick(table.unpack(args))
  assert(viaClass == viaSubclass, ("%s through Picks, %s through NoDefault"):format(viaClass, viaSubclass))
  if type(args[1]) ~= "function" and type(args[1]) ~= "table" then  -- what passes as an Object
    local viaPeer = LBridge:callStatic("Picks", "pick", table.unpack(args))
    assert(viaClass == viaPeer, ("%s through the class, %s through the peer"):format(viaClass, viaPeer))
  end
end
assert(ND:pick(1) == "int" and ND:pick(1 << 40) == "long" and ND:pick(list) == "List" and ND:pick({1, 2}) == "int[]")
-- Overloads the arguments fit alike: the most specific, whichever order the
-- VM reports them in (the two methods declare them in opposite orders).
do
  local sp = holm.new("Ladders")
  local b, c = holm.new("Ladders$B"), holm.new("Ladders$C")
  local cls = b:getClass()
  for _, case in ipairs({ { b, "B" }, { holm.new("Ladders$A"), "A" }, { c, "I3" }, { cls, "Class" },
                          { holm.class("Ladders"):texts(), "String[]" }, { holm.new("java.lang.Object"), "Object" } }) do
    for _, method in ipairs({ "upward", "downward" }) do
      local got = sp[method](sp, case[1])
      assert(got == case[2], ("%s(%s) chose %s, expected %s"):format(method, tostring(case[1]), got, case[2]))
    end
  end
end
ok, err = pcall(function() ND.count = "x" end)
assert(not ok and err:find("cannot set count"), err)
local Integer = holm.class("java.lang.Integer")
assert(Integer:parseInt("42") == 42 and Integer.MAX_VALUE == 2147483647 and Integer:toHexString(255) == "ff")
ok, err = pcall(Integer.parseInt, Integer, "x")
assert(not ok and err:find("NumberFormatException"), err)
assert(holm.class("java.time.LocalDate"):of(2024, 2, 29):getDayOfYear() == 60)

-- The Java bridge's own peer shows scripts nothing that takes a record address.
local peer = holm.new("LBridge")
for _, name in ipairs({ "setEvnets", "dropEvents", "recvObjectFields", "recvObjectFieldCount", "setObject" }) do
  ok, err = pcall(function() return peer[name] end)
  assert(not ok and err:find("no method or field"), name)
end

-- holm.new makes objects of classes without a no-argument constructor,
-- choosing the constructor by the arguments.
assert(holm.isobject(holm.new("NoDefault", 3)))
assert(holm.new("java.io.File", "/tmp/x"):getPath() == "/tmp/x")
assert(holm.new("java.lang.Long", 7):longValue() == 7)  -- an int widened to long
assert(holm.new("java.lang.StringBuilder", 5):length() == 0)  -- a class object exists: its own path
local color = holm.new("java.awt.Color", 10, 20, 30)              -- (int, int, int), not the floats
assert(color:getGreen() == 20)
assert(holm.new("java.awt.Color", 0.5, 0.5, 1.0):getBlue() == 255)
for _, case in ipairs({ { "java.io.File", {}, "no public constructor of java.io.File takes no arguments" },
                        { "java.util.List", {}, "java.util.List has no public constructor" },
                        { "java.util.AbstractList", {}, "java.util.AbstractList has no public constructor" },
                        { "NoDefault", { 1.5 }, "1.5 is not a whole number for int" },
                        { "NoDefault", { 1, 2, 3, 4, 5, 6, 7 }, "7 given, 1 expected" } }) do
  ok, err = pcall(holm.new, case[1], table.unpack(case[2]))
  assert(not ok and err:find(case[3]), err)
end
ok, err = pcall(holm.new, "java.lang.Integer", "x")           -- the constructor's own exception
assert(not ok and err:find("NumberFormatException"), err)

-- Objects, calls and overloads.
local v = Vector()
assert(tostring(v) == "[]" and tostring(Vector) == "class java.util.Vector")  -- toString(); a class by name
assert(v:size() == 0 and v:isEmpty() == true)
v:add("a"); v:add(0, "first")
assert(v:size() == 2 and v:get(0) == "first" and v:get(1) == "a")
local f = holm.new("Fixture")
local f2 = holm.new("Fixture", 7)
local f3 = holm.new("Fixture", "txt", 9)
assert(f.number == 42 and f2.number == 7 and f3.text == "txt" and f3.number == 9)
ok, err = pcall(holm.new, "Fixture", 1, 2, 3)
assert(not ok and err:find("3 arguments"), err)

-- Values, Lua to Java and back.
assert(f:add(2, 3) == 5)
assert(math.type(f:add(2, 3)) == "integer")
assert(f:addLong(2^40 // 1, 1) == (1 << 40) + 1, "integers beyond 32 bits travel as long")
assert(f:half(5.0) == 2.5 and f:half(5) == 2.5)
assert(f:greet("wörld ☃") == "hi wörld ☃", "UTF-8 both ways")
assert(f:greet("a\0b") == "hi a\0b", "zero bytes travel")
assert(f:greet("\u{1F600}") == "hi \u{1F600}", "characters beyond the first plane")
assert(f:greet("\xff") == "hi \u{FFFD}", "bytes that are not UTF-8 arrive as U+FFFD")
assert(f:first("xyz") == "x", "char results are one-character strings")
assert(f:twice(21) == 42)
assert(f:isEmpty("") == true and f:isEmpty("a") == false)
assert(f:isEmpty(nil) == true, "nil passes null")
assert(f:join("a", "-", 3, "b") == "a-3b")
assert(Vector ~= v and f:same(v) == v, "objects come back as the same object")
assert(f:same(12) == 12 and f:same(1.5) == 1.5 and f:same(true) == true and f:same("s") == "s")
assert(f:same(nil) == nil)
assert(f:widen(5) == 5)
local list = f:same(holm.new("java.util.ArrayList"))
list:add("x")
assert(list:size() == 1, "returned objects have callable methods")

-- Fields of every kind.
assert(f.flag == true and f.small == -1 and f.shortValue == 300 and f.letter == "x")
assert(f.big == 1 << 40 and f.ratio == 1.5 and f.precise == 2.25 and f.text == "hello" and f.thing == nil)
f.flag = false; f.small = 5; f.shortValue = -2; f.number = 1 << 30; f.big = -(1 << 50)
f.ratio = 0.25; f.precise = -1.125; f.text = "új"; f.thing = v
assert(f.flag == false and f.small == 5 and f.shortValue == -2 and f.number == 1 << 30)
assert(f.big == -(1 << 50) and f.ratio == 0.25 and f.precise == -1.125 and f.text == "új" and f.thing == v)
f.text = nil
assert(f.text == nil, "a String field holding null reads as nil, as a call's null result does")

-- Static members through the class object and through instances.
local Fixture = holm.class("Fixture")
assert(Fixture:square(9) == 81 and f:square(3) == 9)
Fixture.counter = 11
assert(f.counter == 11 and Fixture.NAME == "fixture")

-- Numbers, texts and nulls by Java's rules: a box takes what its primitive
-- takes, booleans and numbers stay apart, a char is one character (U+0000
-- included), a String field takes texts and Strings only, a final field
-- keeps its value. Each case: a function and its result, or nil and the
-- pattern of its error.
local n = holm.new("Numbers")
for _, case in ipairs({
  { function() return n:ofByte(100) end, "100" },
  { function() return n:ofByte(200) end, nil, "argument 1: 200 does not fit java.lang.Byte" },
  { function() return n:ofByte(-129) end, nil, "%-129 does not fit java.lang.Byte" },
  { function() return n:ofShort(40000) end, nil, "40000 does not fit java.lang.Short" },
  { function() return n:ofInteger(1 << 40) end, nil, "1099511627776 does not fit java.lang.Integer" },
  { function() return n:ofInteger(2.5) end, nil, "2.5 is not a whole number for java.lang.Integer" },
  { function() return n:ofLong(1 << 40) end, "1099511627776" },
  { function() return n:ofDouble(1) end, "1.0" },
  { function() return n:ofInteger(true) end, nil, "cannot pass the boolean true as java.lang.Integer" },
  { function() return n:ofBoolean(0) end, nil, "cannot pass the number 0 as java.lang.Boolean" },
  { function() return n:ofBoolean(false) end, "false" },
  { function() return n:ofCharacter("\0") end, "U+0" },
  { function() return n:ofCharacter("") end, nil, "cannot pass an empty string as java.lang.Character" },
  { function() return n:ofCharacter("ab") end, nil, "cannot pass a string of 2 characters as java.lang.Character" },
  { function() return n:ofChar("\0") end, "U+0" },
  { function() return n:ofChar("") end, nil, "cannot pass an empty string as char" },
  { function() f.flag = 0 end, nil, "cannot set flag: cannot pass the number 0 as boolean" },
  { function() f.number = true end, nil, "cannot set number: cannot pass the boolean true as int" },
  { function() f.letter = "" end, nil, "cannot set letter: cannot pass an empty string as char" },
  { function() f.letter = "\0"; return f.letter end, "\0" },
  { function() f.text = f end, nil, "cannot set text: is a Fixture, not a java.lang.String" },
  { function() f.text = 5 end, nil, "cannot set text: cannot pass a number as java.lang.String" },
  { function() return n.note end, nil },
  { function() f.text = "kept"; pcall(function() f.text = f end); return f.text end, "kept" },
  { function() Fixture.NAME = "other" end, nil, "cannot set NAME: the field is final" },
  { function() holm.class("Numbers").MAX = 99 end, nil, "cannot set MAX: the field is final" },
  { function() n.limit = 4 end, nil, "cannot set limit: the field is final" },
  { function() pcall(function() holm.class("Numbers").MAX = 99 end); return n.MAX + n:max() + n.limit end, 23 },
}) do
  local ok, got = pcall(case[1])
  local where = debug.getinfo(case[1], "S").linedefined
  if case[3] then
    assert(not ok and tostring(got):find(case[3]),
           ("line %d: expected an error with %s, got %s"):format(where, case[3], tostring(got)))
  else
    assert(ok and got == case[2], ("line %d: expected %s, got %s"):format(where, tostring(case[2]), tostring(got)))
  end
end

-- Errors: unknown names, bad arguments, Java exceptions.
ok, err = pcall(function() return f.nothing end)
assert(not ok and err:find("no method or field 'nothing' in Fixture"), err)
ok, err = pcall(function() f.nothing = 1 end)
assert(not ok and err:find("no field 'nothing'"), err)
ok, err = pcall(function() return f:add(1) end)
assert(not ok and err:find("wrong number of arguments: 1 given, 2 expected"), err)
ok, err = pcall(function() return v:add(1, 2, 3) end)
assert(not ok and err:find("no 'add' of java.util.Vector takes 3 arguments"), err)
ok, err = pcall(function() return f:add({}, 1) end)
assert(not ok and err:find("cannot pass a table"), err)
ok, err = pcall(function() return f.add(1, 2) end)
assert(not ok and err:find("needs an object"), err)
ok, err = pcall(function() return f:fail("boom") end)
assert(not ok and err:find("java.lang.IllegalStateException: boom"), err)
assert(f:add(1, 1) == 2, "the bridge goes on after an exception")
ok, err = pcall(function() return Vector(1, 2, 3, 4, 5) end)
assert(not ok, "no constructor takes five arguments")

-- Errors leave nothing behind: the error paths give back their C++ memory
-- before Lua's long jump (each failed call used to lose its message).
local function failMany()
  for _ = 1, 100000 do
    pcall(v.add, v, 1, 2, 3)
    pcall(function() f.nothing = 1 end)
  end
end
if not testlib.sanitized then
  local least = testlib.leastGrowth(failMany)
  assert(least < 2048, "failed calls keep memory: " .. least .. " kB more per round")
end

-- A method closure taken from one object runs on the object it is called
-- with; on a class object a dot call is a static call.
local sizeOf = v.size
local other = Vector()
other:add("x"); other:add("y")
assert(sizeOf(other) == 2 and sizeOf(v) == v:size(), "a closure of v called on another Vector")
ok, err = pcall(sizeOf, {})
assert(not ok and err:find("needs an object"), err)
local Math = holm.class("java.lang.Math")
assert(Math.abs(-3) == 3 and Math:abs(-4) == 4)

-- Calls from several coroutines, interleaved, and a call into Java from a
-- coroutine that calls back into Lua.
local function counter(step)
  return coroutine.wrap(function()
    local list = holm.new("java.util.ArrayList")
    for i = 1, 3 do
      list:add(i * step)
      coroutine.yield(list:size() * 100 + list:get(list:size() - 1))
    end
  end)
end
local c1, c2 = counter(1), counter(10)
assert(c1() == 101 and c2() == 110 and c1() == 202 and c2() == 220 and c1() == 303 and c2() == 330)
local sorted = coroutine.wrap(function()
  local l = holm.new("java.util.ArrayList")
  l:add(3); l:add(1); l:add(2)
  l:sort(function(a, b) coroutine.isyieldable(); return a - b end)
  return l:toString()
end)()
assert(sorted == "[1, 2, 3]", sorted)

-- Calls by name.
assert(holm.call(f, "add", 4, 5) == 9)

-- Script methods: a Lua function set on an object runs when the host
-- invokes that name, with the object first; nil takes it away again.
local seen = {}
f.onPing = function(self, a, b)
  seen[#seen + 1] = { self, a, b }
  return "pong"
end
assert(holm.call(f, "onPing", 1, "two") == "pong")
assert(#seen == 1 and seen[1][1] == f and seen[1][2] == 1 and seen[1][3] == "two")
assert(f:onPing() == "pong", "Lua calls find the function too")
f.onPing = function() error("inside a script method") end
ok, err = pcall(holm.call, f, "onPing")
assert(not ok and err:find("inside a script method"), err)
f.onPing = nil
ok, err = pcall(holm.call, f, "onPing")
assert(not ok, "a removed script method is gone")

-- Sharing.
holm.share("the-vector", v)
assert(holm.shared("the-vector") == v)
assert(holm.shared("nothing shared") == nil)
holm.share("the-vector", nil)
assert(holm.shared("the-vector") == nil)

-- Waiting: holm.sleep waits as long as asked and lets calls from other Java
-- threads into Lua meanwhile (they wait for the script lock otherwise).
local ran = false
local thread = holm.new("java.lang.Thread", function() ran = true end)
local t0 = holm.clock()
thread:start()
local deadline = t0 + 10
while not ran and holm.clock() < deadline do holm.sleep(0.01) end
assert(ran, "a Lua Runnable on another thread ran while the script slept")
thread:join()
t0 = holm.clock()
holm.sleep(0.05)
local slept = holm.clock() - t0
assert(slept >= 0.05 and slept < 5, "holm.sleep(0.05) slept " .. slept)
-- holm.run returns once holm.exit was asked for: at once when asked before,
-- and when a function on another Java thread asks while it runs.
t0 = holm.clock()
holm.exit()
holm.run()
assert(holm.clock() - t0 < 1, "holm.run returned at once after holm.exit()")
local Thread = holm.class("java.lang.Thread")
local exiter = holm.new("java.lang.Thread", function() Thread:sleep(100); holm.exit() end)
t0 = holm.clock()
exiter:start()
holm.run()
local ran_for = holm.clock() - t0
assert(ran_for >= 0.09 and ran_for < 5, "holm.run ended by holm.exit from another thread after " .. ran_for)
exiter:join()

-- Objects made and dropped are collected: Lua lets go of them, and the
-- bridge of the Java objects behind them (a weak reference clears).
local WeakReference = holm.class("java.lang.ref.WeakReference")
local System = holm.class("java.lang.System")
local refs = {}
for i = 1, 200 do refs[i] = holm.new("java.lang.ref.WeakReference", holm.new("java.lang.StringBuilder", "x" .. i)) end
local cleared = 0
deadline = holm.clock() + 10
while cleared < 200 and holm.clock() < deadline do
  collectgarbage(); collectgarbage()
  holm.sleep(0.01)  -- released where the script waits
  System:gc()
  cleared = 0
  for i = 1, 200 do if refs[i]:get() == nil then cleared = cleared + 1 end end
end
assert(cleared == 200, "Java objects dropped by Lua are let go (" .. cleared .. " of 200)")
local kept = holm.new("java.lang.StringBuilder", "kept")
local keptRef = holm.new("java.lang.ref.WeakReference", kept)
collectgarbage(); collectgarbage(); holm.sleep(0.01); System:gc()
assert(keptRef:get() == kept, "an object Lua holds stays")
assert(WeakReference ~= nil)

-- Misuse: the metatable is not the script's, every metamethod checks what
-- it is given, and an object whose finalizer ran (kept alive by another
-- value's finalizer) gives an error, never a crash.
do
  local o = holm.new("java.util.ArrayList")
  assert(getmetatable(o) == "holm.object", tostring(getmetatable(o)))
  ok, err = pcall(setmetatable, o, {})
  assert(not ok, "setmetatable on an object is refused")
  local mt = debug.getmetatable(o)
  mt.__gc(nil); mt.__gc(io.stdout); mt.__gc({})  -- not ours: nothing happens
  assert(io.stdout:write("") == io.stdout, "Lua's own file handle is left alone")
  for name, args in pairs({ __index = { nil, "x" }, __newindex = { 5, "x", 1 }, __len = { "abc" },
                            __tostring = { 5 }, __call = { {} } }) do
    ok, err = pcall(mt[name], table.unpack(args, 1, 3))
    assert(not ok and err:find("holm.object expected"), name .. ": " .. tostring(err))
  end
  assert(mt.__eq(1, 2) == false)
  local mmt = debug.getmetatable(select(2, debug.getupvalue(o.size, 1)))
  mmt.__gc(o); mmt.__gc(nil)  -- not a method reference
end
local kept, keptSize
do
  local x = holm.new("java.util.ArrayList")
  x:add(1)
  local size = x.size
  setmetatable({}, { __gc = function() kept, keptSize = x, size end })
end
collectgarbage(); collectgarbage()
assert(kept ~= nil, "the finalizer kept the object")
for what, f in pairs({ call = function() return kept:size() end, method = function() return keptSize(kept) end,
                       field = function() return kept.x end, len = function() return #kept end,
                       argument = function() return holm.new("java.util.ArrayList"):add(kept) end }) do
  ok, err = pcall(f)
  assert(not ok and err:find("the object was released"), what .. ": " .. tostring(err))
end
assert(tostring(kept) == "object (released)")
debug.getmetatable(kept).__gc(kept)  -- a second finalizer call does nothing

print("api: all assertions passed")
