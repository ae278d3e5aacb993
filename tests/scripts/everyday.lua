-- Everyday Java from Lua, as a user writes it: the standard library's
-- collections, strings, arrays, statics, functions as interfaces and
-- exceptions. Each case is {name, function, expected result} or
-- {name, function, nil, pattern of the expected error}. Grow it whenever a
-- user-level bug turns up.
holm.load("sorrel")

local ArrayList = holm.class("java.util.ArrayList")
local HashMap = holm.class("java.util.HashMap")
local String = holm.class("java.lang.String")
local Arrays = holm.class("java.util.Arrays")
local Collections = holm.class("java.util.Collections")
local Integer = holm.class("java.lang.Integer")
local Math = holm.class("java.lang.Math")
local BigInteger = holm.class("java.math.BigInteger")

local function listOf(...)
  local l = ArrayList()
  for _, v in ipairs({ ... }) do l:add(v) end
  return l
end

local function collect(obj)
  local out = {}
  for _, v in pairs(obj) do out[#out + 1] = tostring(v) end
  return table.concat(out, ",")
end

package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")

local cases = {
  -- Collections, their iterators and views.
  { "iterator", function() local it = listOf("a", "b"):iterator(); return it:next() .. it:next() .. tostring(it:hasNext()) end, "abfalse" },
  { "subList view", function() local l = listOf(1, 2, 3, 4); l:subList(1, 3):clear(); return tostring(l) end, "[1, 4]" },
  { "listIterator set", function() local l = listOf("x"); local it = l:listIterator(); it:next(); it:set("y"); return l:get(0) end, "y" },
  { "stream count", function() return listOf(1, 2, 3):stream():count() end, 3 },
  { "stream filter/map/collect", function()
      local Collectors = holm.class("java.util.stream.Collectors")
      return listOf("pear", "fig", "apple"):stream()
        :filter(function(s) return #s > 3 end)
        :map(function(s) return s:upper() end)
        :collect(Collectors:joining("+"))
    end, "PEAR+APPLE" },
  { "forEach", function() local seen = {}; listOf("a", "b"):forEach(function(x) seen[#seen + 1] = x end); return table.concat(seen) end, "ab" },
  { "removeIf", function() local l = listOf(1, 2, 3, 4); l:removeIf(function(x) return x % 2 == 0 end); return tostring(l) end, "[1, 3]" },
  { "pairs over a list", function() return collect(listOf("p", "q")) end, "p,q" },
  { "# of a list", function() return #listOf(1, 2, 3) end, 3 },
  { "map keySet/values", function()
      local m = HashMap(); m:put("a", 1); m:put("b", 2)
      return m:keySet():size() + m:values():size() + (m:containsKey("a") and 1 or 0)
    end, 5 },
  { "map entrySet", function()
      local m = HashMap(); m:put("k", "v")
      local e = m:entrySet():iterator():next()
      return e:getKey() .. "=" .. e:getValue()
    end, "k=v" },
  { "pairs over a map", function()
      local m = holm.new("java.util.TreeMap"); m:put("b", 2); m:put("a", 1)
      local s = ""
      for k, v in pairs(m) do s = s .. k .. v end
      return s
    end, "a1b2" },
  { "computeIfAbsent with a function", function()
      local m = HashMap()
      m:computeIfAbsent("k", function(key) return key .. "!" end)
      return m:get("k")
    end, "k!" },
  { "Collections.sort with a Comparator", function()
      local l = listOf("pear", "fig", "banana")
      Collections:sort(l, function(a, b) return #a - #b end)
      return tostring(l)
    end, "[fig, pear, banana]" },
  { "List.sort with a Comparator", function()
      local l = listOf(3, 1, 2)
      l:sort(function(a, b) return b - a end)
      return tostring(l)
    end, "[3, 2, 1]" },
  -- A function where a constructor takes a Comparator or a collection
  -- (both interfaces): it is the Comparator.
  { "sorted collections made with a Lua Comparator", function()
      local byLength = function(a, b) return #a - #b end
      local m = holm.new("java.util.TreeMap", byLength)
      m:put("ccc", 1); m:put("a", 2)
      local s = holm.new("java.util.TreeSet", byLength)
      s:add("bb"); s:add("a")
      local q = holm.new("java.util.PriorityQueue", function(a, b) return b - a end)
      q:add(1); q:add(3)
      return m:firstKey() .. s:first() .. q:poll() .. holm.new("java.util.TreeSet", listOf(3, 1)):first()
    end, "aa31" },
  { "a Comparator's default method", function()
      local c = holm.proxy("java.util.Comparator", function(a, b) return a - b end)
      local l = listOf(1, 3, 2)
      l:sort(c:reversed())
      return tostring(l)
    end, "[3, 2, 1]" },
  { "unmodifiable view refuses", function() return Collections:unmodifiableList(listOf(1)):add(2) end,
    nil, "UnsupportedOperationException" },

  -- Strings and formatting.
  { "String.format varargs", function() return String:format("%d-%s", 5, "x") end, "5-x" },
  { "String.format with a dot", function() return String.format("%s/%s", "a", "b") end, "a/b" },
  { "String.join varargs", function() return String:join(",", "a", "b", "c") end, "a,b,c" },
  { "String.format with no varargs", function() return String:format("plain") end, "plain" },
  { "String.format with an array", function() return String:format("%s+%s", holm.array("java.lang.Object", { "p", "q" })) end, "p+q" },
  { "StringBuilder chain", function() return holm.new("java.lang.StringBuilder", "a"):append(1):append(2.5):reverse():toString() end, "5.21a" },
  { "String methods", function() return holm.new("java.lang.String", " Holm "):trim() .. holm.new("java.lang.String", "AB"):toLowerCase() end, "Holmab" },
  { "Java strings arrive as Lua strings", function() return type(holm.new("java.lang.StringBuilder", "x"):toString()) end, "string" },
  { "char results", function() return holm.new("java.lang.String", "xyz"):charAt(1) end, "y" },
  { "tostring is toString()", function() return tostring(listOf(1, "a")) end, "[1, a]" },
  { "text beyond ASCII", function() return holm.new("java.lang.StringBuilder", "h\u{e9}llo \u{1F600}"):reverse():toString() end,
    "\u{1F600} oll\u{e9}h" },

  -- Arrays both ways (indexes from 1 in Lua).
  { "split result", function() local a = holm.new("java.lang.String", "a,b,c"):split(","); return #a .. a[1] .. a[3] end, "3ac" },
  { "array past its end is nil", function() return holm.new("java.lang.String", "a"):split(",")[2] end, nil },
  { "ipairs over an array", function() local s = ""; for i, v in ipairs(holm.new("java.lang.String", "xyz"):toCharArray()) do s = s .. i .. v end; return s end, "1x2y3z" },
  { "toArray", function() local a = listOf("q", "r"):toArray(); return #a .. a[2] end, "2r" },
  { "getBytes as an array", function() local b = holm.new("java.lang.String", "AB"):getBytes(); return #b .. ":" .. b[1] .. "," .. b[2] end, "2:65,66" },
  { "holm.bytes", function() return holm.bytes(holm.new("java.lang.String", "h\u{e9}"):getBytes("UTF-8")) end, "h\u{e9}" },
  { "a Lua string for byte[]", function() return holm.new("java.lang.String", "bytes!", "UTF-8"):length() end, 6 },
  { "char[] sorted in place", function()
      local chars = holm.new("java.lang.String", "holm"):toCharArray()
      Arrays:sort(chars)
      return chars[1] .. chars[2] .. chars[3] .. chars[4]
    end, "hlmo" },
  { "a table for int[]", function() return Arrays:toString({ 3, 1, 2 }) end, "[3, 1, 2]" },
  { "a table for String[]", function() return Arrays:toString({ "x", "y" }) end, "[x, y]" },
  -- Tables choose by their elements (Arrays.stream has int[], long[],
  -- double[] and T[] overloads); a table is never taken for the last one.
  { "a table of floats takes double[]", function() return Arrays:stream({ 1.5, 2.5 }):sum() end, 4.0 },
  { "a table of integers takes int[]", function() return Arrays:stream({ 1, 2, 3 }):sum() end, 6 },
  { "a table of texts takes T[]", function() return Arrays:stream({ "a", "b" }):count() end, 2 },
  { "a table for double[][]", function() return Arrays:deepToString(holm.array("double[]", { { 1, 2 }, { 3.5 } })) end, "[[1.0, 2.0], [3.5]]" },
  { "Arrays.asList varargs", function() return tostring(Arrays:asList("x", "y")) end, "[x, y]" },
  { "Arrays.fill in place", function() local a = holm.array("int", 3); Arrays:fill(a, 7); return a[1] + a[2] + a[3] end, 21 },
  { "array element written", function() local a = holm.array("java.lang.String", 2); a[1] = "one"; a[2] = nil; return a[1] .. tostring(a[2]) end, "onenil" },
  { "int array element of a wrong kind", function() local a = holm.array("int", 1); a[1] = "x" end, nil, "cannot pass a string as int" },
  { "array index outside", function() local a = holm.array("int", 1); a[2] = 1 end, nil, "outside the array %(1 to 1%)" },
  { "table element that does not fit", function() return Arrays:toString(holm.array("int", { 1, "two" })) end, nil, "element 2: cannot pass a string as int" },
  { "boolean array", function() local a = holm.array("boolean", { true, false }); return a[1] == true and a[2] == false end, true },
  -- Arrays have Object's methods, clone() among them (a copy of their own).
  { "an array's Object methods", function()
      local a = holm.array("int", { 3, 1 })
      local b = a:clone()
      b[1] = 9
      local words = holm.new("java.lang.String", "x,y"):split(",")
      local copy = words:clone()
      return ("%d %d %d %s %s %s %s %s %s"):format(a[1], b[1], #b, a:getClass():getName(),
        copy:getClass():getSimpleName() .. copy[2], tostring(a:equals(a)), tostring(a:equals(b)),
        tostring(a:hashCode() == a:hashCode()), tostring(tostring(a):find("^%[I@") ~= nil))
    end, "3 9 2 [I String[]y true false true true" },

  -- Statics, constants and enums.
  { "Math.max", function() return Math:max(3, 9) end, 9 },
  { "Math.max with a dot", function() return Math.max(3.5, 1) end, 3.5 },
  { "Integer.parseInt", function() return Integer.parseInt("42") + 1 end, 43 },
  { "Integer.MAX_VALUE", function() return Integer.MAX_VALUE end, 2147483647 },
  { "enum constant", function() return tostring(holm.class("java.util.concurrent.TimeUnit").SECONDS:toMillis(2)) end, "2000" },
  { "enum valueOf", function() return holm.class("java.time.DayOfWeek"):valueOf("MONDAY"):getValue() end, 1 },
  { "ByteBuffer.putShort", function()
      local b = holm.class("java.nio.ByteBuffer"):allocate(4)
      b:putShort(5)
      return b:position()
    end, 2 },
  { "BigInteger", function()
      return BigInteger("123456789012345678901234567890"):multiply(BigInteger.TWO):toString()
    end, "246913578024691357802469135780" },
  { "BigInteger.valueOf", function() return BigInteger:valueOf(2):pow(100):bitLength() end, 101 },

  -- Functions as interfaces, from other threads too.
  { "Thread running a Lua Runnable", function()
      local ran = false
      local t = holm.new("java.lang.Thread", function() ran = true end)
      t:start(); t:join()
      return ran
    end, true },
  { "holm.proxy with a table", function()
      local it = holm.proxy("java.util.Iterator", { hasNext = function() return false end, next = function() return 1 end })
      return it:hasNext()
    end, false },
  { "executor with a Callable", function()
      local ex = holm.class("java.util.concurrent.Executors"):newSingleThreadExecutor()
      local f = ex:submit(holm.proxy("java.util.concurrent.Callable", function() return "done" end))
      local r = f:get()
      ex:shutdown()
      return r
    end, "done" },
  { "a pool of threads calling one Lua function", function()
      local ex = holm.class("java.util.concurrent.Executors"):newFixedThreadPool(4)
      local count, inside, most = 0, 0, 0
      local task = holm.proxy("java.util.concurrent.Callable", function()
        inside = inside + 1
        most = math.max(most, inside)
        for _ = 1, 100 do count = count + 1 end
        inside = inside - 1
        return count
      end)
      local futures = {}
      for i = 1, 200 do futures[i] = ex:submit(task) end
      for i = 1, 200 do futures[i]:get() end
      ex:shutdown()
      return count == 20000 and most == 1
    end, true },
  -- A script object's results as each primitive type a Java interface
  -- method returns, and what it cannot return.
  { "a table as DataInput: results of each primitive type", function()
      local din = holm.proxy("java.io.DataInput", {
        readByte = function() return -2 end, readShort = function() return -3 end,
        readInt = function() return 2.0 end, readLong = function() return 30000000000 end,
        readFloat = function() return 1.5 end, readDouble = function() return 0.1 end,
        readChar = function() return "z" end, readBoolean = function() return nil end,
        readUnsignedByte = function() return 255 end })
      local got = {}
      for _, m in ipairs({ "readByte", "readShort", "readInt", "readLong", "readFloat", "readDouble", "readChar",
                           "readBoolean", "readUnsignedByte" }) do
        got[#got + 1] = tostring(din[m](din))
      end
      return table.concat(got, " ")
    end, "-2 -3 2 30000000000 1.5 0.1 z false 255" },
  -- ... taken as an argument of the type is: in range, a whole number for an
  -- integer type, a boolean only for a boolean, one character for a char
  -- (U+0000 included).
  { "results that do not fit their primitive type", function()
      local results = { readShort = 40000, readByte = 200, readInt = 1 << 40, readBoolean = 0, readInt2 = true,
                        readChar = "", readUnsignedShort = 2.5, readChar2 = "\0" }
      local got = {}
      for _, name in ipairs({ "readShort", "readByte", "readInt", "readBoolean", "readInt2", "readChar",
                              "readUnsignedShort", "readChar2" }) do
        local method = name:gsub("2$", "")
        local din = holm.proxy("java.io.DataInput", { [method] = function() return results[name] end })
        local ok, r = pcall(din[method], din)
        got[#got + 1] = ok and ("%q"):format(r) or tostring(r):match("cannot use: (.*)")
      end
      return table.concat(got, "; ")
    end, "40000 does not fit short; 200 does not fit byte; 1099511627776 does not fit int; " ..
         "cannot pass the number 0 as boolean; cannot pass the boolean true as int; " ..
         "cannot pass an empty string as char; 2.5 is not a whole number for int; \"\\0\"" },
  { "nothing returned for an int", function() holm.proxy("java.util.function.IntSupplier", function() end):getAsInt() end,
    nil, "returned nothing for int" },
  { "a text returned for an int", function() holm.proxy("java.util.function.IntSupplier", function() return "x" end):getAsInt() end,
    nil, "returned what Java cannot use: cannot pass a string as int" },
  { "a missing method returning a primitive", function() holm.proxy("java.util.Iterator", {}):hasNext() end, nil,
    "no script function for hasNext" },
  -- Wrapped values Java hands to a Lua function, also past a call's first
  -- two arguments.
  { "wrappers of each kind as arguments", function()
      local got = {}
      for _, t in ipairs({ "java.lang.Character", "java.lang.Float", "java.lang.Short", "java.lang.Byte", "java.lang.Long",
                           "java.lang.Double", "java.lang.Integer", "java.lang.Boolean" }) do
        local v = ({ ["java.lang.Character"] = "x", ["java.lang.Boolean"] = true })[t] or -2
        Arrays:asList(holm.array(t, { v })):forEach(function(x) got[#got + 1] = tostring(x) end)
      end
      local observer = holm.proxy("java.awt.image.ImageObserver", function(img, ...)
        got[#got + 1] = tostring(img) .. table.concat({ ... }, ",")
        return true
      end)
      local answer = observer:imageUpdate(nil, 1, 2, 3, 4, -5)
      local times = holm.proxy("java.util.function.DoubleBinaryOperator", function(a, b) return a * b end)
      local named = holm.proxy("java.io.FilenameFilter", function(dir, name) return dir == nil and name == "x" end)
      return table.concat(got, " ") .. " " .. tostring(answer) .. " " .. times:applyAsDouble(1.5, 4) .. " " ..
             tostring(named:accept(nil, "x")) .. tostring(named:accept(nil, "y"))
    end, "x -2.0 -2 -2 -2 -2.0 -2 true nil1,2,3,4,-5 true 6.0 truefalse" },
  -- The class of an object argument chooses the overload each time, not
  -- only the first time a call of that shape was made.
  { "overloads chosen by each object's class", function()
      local sb = holm.new("java.lang.StringBuilder")
      sb:append(ArrayList()); sb:append(holm.new("java.lang.String", "xy"):toCharArray())
      return Arrays:toString(holm.array("int", { 1 })) .. Arrays:toString(holm.array("java.lang.String", { "a" })) ..
             sb:toString()
    end, "[1][a][]xy" },
  { "a text for an int is refused", function() return listOf(1):get("x") end, nil, "argument 1: cannot pass a string as int" },
  -- Java keeps booleans and numbers apart (and Lua's 0 is true).
  { "a boolean for an int is refused", function() return listOf(1):get(true) end, nil,
    "argument 1: cannot pass the boolean true as int" },
  { "a number for a boolean is refused", function() holm.new("java.util.concurrent.atomic.AtomicBoolean"):set(0) end,
    nil, "argument 1: cannot pass the number 0 as boolean" },
  { "a boolean for an int field is refused", function() holm.new("java.awt.Point", 1, 2).x = true end, nil,
    "cannot set x: cannot pass the boolean true as int" },
  { "a char is one character, U+0000 included", function()
      local sb = holm.new("java.lang.StringBuilder", "ab")
      sb:setCharAt(1, "\0")
      local refused = not pcall(sb.setCharAt, sb, 0, "")
      local boxed = holm.array("java.lang.Character", { "\0" })[1]
      return sb:charAt(1) == "\0" and sb:toString() == "a\0" and refused and boxed == "\0"
    end, true },
  { "a final field keeps its value", function()
      local Thread = holm.class("java.lang.Thread")
      local ok, err = pcall(function() Thread.MAX_PRIORITY = 1 end)
      return tostring(ok) .. " " .. err:match("cannot set.*") .. " " .. Thread.MAX_PRIORITY
    end, "false cannot set MAX_PRIORITY: the field is final 10" },
  { "a whole float for a long", function() return holm.class("java.lang.Long"):valueOf(2 ^ 40) end, 1099511627776 },
  { "a whole float beyond int goes to the long overload, also after a small one", function()
      local M = holm.class("java.lang.Math")
      return M:addExact(2.0, 1) .. " " .. M:addExact(2 ^ 40, 1) .. " " .. M:addExact(2.0, 1)
    end, "3 1099511627777 3" },
  { "a field refuses what its type does not take", function()
      local p = holm.new("java.awt.Point", 3, 4)
      local refused = 0
      for _, v in ipairs({ "x", {} }) do
        if not pcall(function() p.x = v end) then refused = refused + 1 end
      end
      if not pcall(function() p.y = nil end) then refused = refused + 1 end
      if not pcall(function() p.y = 2.7 end) then refused = refused + 1 end  -- not made 2
      p.y = 2.0
      return refused .. " " .. p.x .. " " .. p.y
    end, "4 3 2" },
  { "a number beyond an int is refused", function() return listOf(1):get(2 ^ 32) end, nil, "4294967296 does not fit int" },
  { "NaN for an int is refused", function() return listOf(1):get(0 / 0) end, nil, "NaN is not a whole number for int" },
  { "a name with a zero in it names nothing", function()
      local a = pcall(holm.new, "java.util.ArrayList\0x")
      local b = pcall(function() return ArrayList()["size\0x"] end)
      return tostring(a) .. tostring(b)
    end, "falsefalse" },
  { "a list indexed from 1 and walked by ipairs", function()
      local l = listOf("a", "b")
      l[2] = "B"; l[#l + 1] = "c"
      local s = ""
      for i, v in ipairs(l) do s = s .. i .. v end
      local outside = pcall(function() l[9] = "x" end)
      return s .. " " .. tostring(l[4]) .. " " .. tostring(outside)
    end, "1a2B3c nil false" },
  { "a byte result is signed", function() return holm.class("java.nio.ByteBuffer"):wrap({ -2 }):get(0) end, -2 },
  { "an error in a Lua Runnable", function() holm.proxy("java.lang.Runnable", function() error("boom") end):run() end, nil, "boom" },
  { "a missing method of a table proxy", function() holm.proxy("java.util.Iterator", {}):next() end, nil, "no script function for next" },
  { "no interface", function() holm.proxy("java.lang.String", {}) end, nil, "only as an interface" },
  { "a function for a class", function() holm.new("java.util.Date"):after(function() end) end, nil,
    "cannot pass a script object as java.util.Date %(only as an interface%)" },
  -- A function is a Java object only where Java takes an interface: an
  -- Object[] element or an Object parameter refuses it, a Runnable[] element
  -- takes it.
  { "a function for an Object[] element", function() holm.array("java.lang.Object", 1)[1] = function() end end, nil,
    "cannot pass a script object as java.lang.Object %(only as an interface%)" },
  { "a function for an Object parameter", function() listOf():add(function() end) end, nil,
    "argument 1: cannot pass a script object as java.lang.Object" },
  { "a function for a Runnable[] element", function()
      local ran = false
      local a = holm.array("java.lang.Runnable", 1)
      a[1] = function() ran = true end
      a[1]:run()
      return ran
    end, true },
  -- A function is the lambda of the interface whose method takes as many
  -- parameters as it declares: File.listFiles's FileFilter takes one,
  -- its FilenameFilter two.
  { "a function's parameters choose its interface", function()
      -- In a tmpfs when there is one: under qemu-i386 the 32-bit JVM's
      -- directory reads fail on ext4 (its 64-bit directory offsets), and
      -- listFiles would find nothing.
      local Files, shm = holm.class("java.nio.file.Files"), holm.new("java.io.File", "/dev/shm")
      local dir = (shm:isDirectory() and shm:canWrite()
                   and Files:createTempDirectory(shm:toPath(), "holm", {}) or Files:createTempDirectory("holm")):toFile()
      holm.new("java.io.File", dir, "a.txt"):createNewFile()
      holm.new("java.io.File", dir, "b"):mkdir()
      local files = dir:listFiles(function(f) return f:isDirectory() end)
      local named = dir:listFiles(function(d, name) return name:match("%.txt$") ~= nil end)
      local out = files[1]:getName() .. " " .. named[1]:getName() .. " " .. #files .. #named
      for _, f in ipairs(dir:listFiles()) do f:delete() end
      dir:delete()
      return out
    end, "b a.txt 11" },
  -- A list's elements are Objects to Java (its element type erased): a
  -- function there is refused, naming the interface the method's generic
  -- parameter type gives them.
  { "functions in a list for a Collection<Callable>", function()
      local pool = holm.class("java.util.concurrent.Executors"):newSingleThreadExecutor()
      local ok, err = pcall(pool.invokeAll, pool, { function() return 1 end })
      local Callable = "java.util.concurrent.Callable"
      local futures = pool:invokeAll({ holm.proxy(Callable, function() return 1 end),
                                       holm.proxy(Callable, function() return 2 end) })
      pool:shutdown()
      return tostring(ok) .. " " .. tostring(err:find('element 1: .*here holm%.proxy%("java%.util%.concurrent%.Callable", f%)') ~= nil) ..
             " " .. futures:get(0):get() + futures:get(1):get()
    end, "false true 3" },
  -- A Lua function's table result for an array, a List or an Object is that
  -- Java value; what has no Java form is an error, never a null.
  { "tables returned as arrays, lists and objects", function()
      local bytes = holm.proxy("java.security.Key", { getEncoded = function() return { 1, -2 } end }):getEncoded()
      local objects = holm.proxy("java.util.Collection", { toArray = function() return { 1, "a" } end }):toArray()
      local list = holm.proxy("java.util.List", { subList = function() return { "x", "y" } end }):subList(0, 2)
      list:add("z")
      local any = holm.proxy("java.util.function.Supplier", function() return { 2.5, { 3 } } end):get()
      return ("%d,%d %s %s %s %s %d"):format(bytes[1], bytes[2], objects:getClass():getSimpleName(), objects[2],
                                            tostring(list), list:getClass():getName(), #any + #any[2])
    end, "1,-2 Object[] a [x, y, z] java.util.ArrayList 3" },
  { "a table element that does not fit a result", function()
      holm.proxy("java.security.Key", { getEncoded = function() return { 1, 200 } end }):getEncoded()
    end, nil, "returned what Java cannot use: element 2: 200 does not fit byte" },
  { "a function returned for Object", function()
      holm.proxy("java.util.function.Supplier", function() return function() end end):get()
    end, nil, "returned what Java cannot use: cannot pass a script object as java.lang.Object" },
  { "a coroutine returned", function()
      holm.proxy("java.util.function.Supplier", function() return coroutine.create(print) end):get()
    end, nil, "its result cannot be passed: cannot pass a thread to the host" },

  -- Objects of a class made after others of it ended, by a constructor and
  -- by Java, each with its own object and class name.
  { "objects after others ended", function()
      local bad = {}
      for i = 1, 40 do
        local a = ArrayList(); a:add(i)
        local c = a:clone()
        local got = ("%s %s %d %d"):format(a.JavaClassName, c.JavaClassName, a:size(), c:get(0))
        if got ~= "java/util/ArrayList exitclass 1 " .. i then bad[#bad + 1] = got end
        if i % 2 == 0 then a = nil else c = nil end
        collectgarbage(); holm.sleep(0)
      end
      return #bad == 0 and "ok" or table.concat(bad, "; ")
    end, "ok" },
  -- Results of many classes in turn, texts and numbers among them: each
  -- comes back as what it is, the second time round too.
  { "results of many classes in turn", function()
      local l = ArrayList()
      local names = { "java.util.ArrayList", "java.util.HashMap", "java.lang.StringBuilder", "java.util.TreeSet",
                      "java.util.LinkedList", "java.util.HashSet", "java.util.ArrayDeque", "java.util.TreeMap",
                      "java.util.Vector", "java.util.Stack" }
      for _, name in ipairs(names) do l:add(holm.new(name)); l:add("t"); l:add(7) end
      local got = {}
      for _ = 1, 2 do
        for i = 0, l:size() - 1 do
          local v = l:get(i)
          if type(v) == "userdata" then
            local name = v:getClass():getName()  -- and a method of the class itself
            got[#got + 1] = name .. "/" .. (name == "java.lang.StringBuilder" and v:length() or v:size())
          else
            got[#got + 1] = tostring(v)
          end
        end
      end
      local want = {}
      for _ = 1, 2 do for _, name in ipairs(names) do want[#want + 1] = name .. "/0 t 7" end end
      local seen = {}
      for i = 1, #got, 3 do seen[#seen + 1] = table.concat(got, " ", i, i + 2) end
      return table.concat(seen, ",") == table.concat(want, ",") or table.concat(seen, ",")
    end, true },
  -- Values Java hands to a Lua function, of each kind, and back.
  { "function arguments of each kind", function()
      local Optional = holm.class("java.util.Optional")
      local got = {}
      local function probe(v)
        got[#got + 1] = type(v) .. ":" .. tostring(type(v) == "userdata" and v:getClass():getSimpleName() or v)
        return v
      end
      local back = {}
      for _, v in ipairs({ true, 7, 2.5, "s", listOf(1), false, 100000, 30000000000, -5 }) do
        back[#back + 1] = tostring(Optional:of(v):map(probe):get())
      end
      return table.concat(got, " ") .. " / " .. table.concat(back, " ")
    end, "boolean:true number:7 number:2.5 string:s userdata:ArrayList boolean:false number:100000 " ..
         "number:30000000000 number:-5 / true 7 2.5 s [1] false 100000 30000000000 -5" },
  -- Numbers boxed for Java are what valueOf makes: small ones the cached
  -- objects, others new ones.
  { "boxed numbers", function()
      local Objects = holm.class("java.util.Objects")
      local System = holm.class("java.lang.System")
      local l = ArrayList()
      l:add(100); l:add(100000); l:add(2.5)
      return tostring(l:get(0)) .. " " .. tostring(l:get(1)) .. " " .. tostring(l:get(2)) .. " " ..
        tostring(Objects:equals(l:get(1), 100000)) .. " " .. l:indexOf(100000) .. " " .. l:indexOf(2.5) .. " " ..
        l:getClass():getName() .. " " ..
        tostring(System:identityHashCode(100) == System:identityHashCode(100)) .. " " ..
        tostring(System:identityHashCode(100000) == System:identityHashCode(100000))
    end, "100 100000 2.5 true 1 2 java.util.ArrayList true false" },
  -- Texts passed again and again, more of them than the bridge keeps Java
  -- strings for, long ones and ones beyond ASCII.
  { "texts passed again and again", function()
      local empty = holm.new("java.lang.String", "")
      local bad = 0
      for i = 1, 3000 do
        local text = "k" .. (i % 700)
        if empty:concat(text) ~= text then bad = bad + 1 end
      end
      local long, wide = ("x"):rep(200), "żółw"
      return ("%d %d %s %s"):format(bad, #empty:concat(long), empty:concat(wide), tostring(empty:concat(wide) == wide))
    end, "0 200 żółw true" },
  -- A nested class by its name in Java's source (with dots) or the VM's
  -- (with '$'): the same class object; an unknown one named the VM's way.
  { "nested classes named with dots", function()
      local entry = holm.new("java.util.AbstractMap.SimpleEntry", "k", 1)
      return tostring(holm.class("java.util.Map.Entry") == holm.class("java.util.Map$Entry")) .. " " ..
             entry:getKey() .. tostring(entry:getValue()) .. " " ..
             tostring(holm.class("java.lang.Character.UnicodeBlock").BASIC_LATIN)
    end, "true k1 BASIC_LATIN" },
  { "an unknown nested class", function() holm.class("java.util.Map.Entri") end, nil,
    "java%.util%.Map has no nested class Entri %(a nested class's name is java%.util%.Map%$Entri%)" },
  -- Exceptions, followed by normal calls.
  { "IndexOutOfBounds", function() return listOf():get(5) end, nil, "IndexOutOfBoundsException" },
  { "NumberFormatException", function() return Integer:parseInt("x") end, nil, "NumberFormatException" },
  { "after exceptions", function() return listOf(1):get(0) end, 1 },
  -- A Java exception caught with pcall reads as its text (tostring, '..',
  -- the string methods with ':') and holds the exception object.
  { "an exception as a value", function()
      local ok, err = pcall(function() return listOf():get(5) end)
      local text = tostring(err)
      return ("%s %s %s %s %s %s %s"):format(tostring(ok), getmetatable(err),
        tostring(text:find(":%d+: get: java%.lang%.IndexOutOfBoundsException: Index 5 out of bounds for length 0$") ~= nil),
        tostring(err.message == text and "<" .. err .. ">" == "<" .. text .. ">" and #err == #text),
        tostring(err:find("Index 5", 1, true) ~= nil and err:match("Index (%d)") == "5"),
        err.java:getClass():getSimpleName(), err.java:getMessage())
    end, "false holm.error true true true IndexOutOfBoundsException Index 5 out of bounds for length 0" },
  { "a JDBC exception's state and code", function()
      local DriverManager = holm.class("java.sql.DriverManager")
      local ok, err = pcall(DriverManager.getConnection, DriverManager, "jdbc:nothing:here")
      return ("%s %s %d %s"):format(tostring(ok), err.java:getSQLState(), err.java:getErrorCode(),
        tostring(err:find("No suitable driver", 1, true) ~= nil))
    end, "false 08001 0 true" },
  { "a pool's failure: the cause is the script's error", function()
      local ex = holm.class("java.util.concurrent.Executors"):newSingleThreadExecutor()
      local f = ex:submit(holm.proxy("java.util.concurrent.Callable", function() error("no result") end))
      local _, err = pcall(f.get, f)
      ex:shutdown()
      local cause = err.java:getCause()
      return err.java:getClass():getSimpleName() .. " " .. cause:getClass():getName() .. " " ..
             tostring(cause:getMessage():find("no result", 1, true) ~= nil)
    end, "ExecutionException java.lang.RuntimeException true" },
  { "a Java exception through a Lua function Java calls", function()
      local _, err = pcall(function() listOf(2, 1):sort(function() return listOf():get(7) end) end)
      return err.java:getClass():getName() .. " " .. tostring(err:find("IndexOutOfBoundsException: Index 7", 1, true) ~= nil)
    end, "java.lang.RuntimeException true" },
  { "errors of other kinds stay texts", function()
      local l = listOf()
      return type(select(2, pcall(function() return l:nothing() end))) .. " " ..
             type(select(2, pcall(function() return l:get("x") end)))
    end, "string string" },
  -- A script error that Java handles (a pool's Future) is Java's: it is not
  -- reported as an error on another thread; one that ends a Java thread
  -- uncaught is, once.
  { "script errors on Java threads: the handled ones are Java's", function()
      local reports = {}
      holm.threaderror = function(m) reports[#reports + 1] = m end
      local ex = holm.class("java.util.concurrent.Executors"):newSingleThreadExecutor()
      local f = ex:submit(holm.proxy("java.util.concurrent.Callable", function() error("handled") end))
      pcall(f.get, f)
      ex:shutdown()
      local t = holm.new("java.lang.Thread", function() error("unhandled") end)
      t:start(); t:join()
      holm.threaderror = nil
      return #reports .. " " .. tostring(tostring(reports[1]):match("unhandled"))
    end, "1 unhandled" },
}

local failures = testlib.runCases(cases)

-- A thousand exceptions leave the bridge working and the error text whole.
local list = listOf(1)
for i = 1, 1000 do
  local ok, err = pcall(list.get, list, i)
  if ok or not err:find("java.lang.IndexOutOfBoundsException: Index " .. i) then
    failures = failures + 1
    print("FAIL exception " .. i .. ": " .. tostring(err))
    break
  end
end
assert(list:get(0) == 1)

-- Functions passed to Java go when Java lets go of them: the process keeps
-- its size over many sorts with fresh comparators (each leaked one would
-- keep a closure, a host object and a proxy).
local System = holm.class("java.lang.System")
local function sortMany()
  for i = 1, 5000 do
    local l = listOf(2, 1)
    l:sort(function(a, b) return a - b + i * 0 end)
  end
  collectgarbage()
  System:gc()
  holm.sleep(0.1)  -- the Java side's cleaner lets go of the proxies
  collectgarbage()
end
-- Objects made and let go, by constructors and by Java: the process keeps
-- its size (each leaked one would keep a record, its tables and a handle).
local StringBuilder = holm.class("java.lang.StringBuilder")
local function makeMany()
  local list = listOf(1)
  for _ = 1, 10000 do
    StringBuilder()
    list:iterator()
  end
  collectgarbage()
  holm.sleep(0)
  collectgarbage()
  holm.sleep(0)
  System:gc()
end
if not testlib.sanitized then
  local least = testlib.leastGrowth(makeMany)
  if least >= 1024 then
    failures = failures + 1
    print("FAIL objects let go keep memory: " .. least .. " kB more per round")
  end
  least = testlib.leastGrowth(sortMany)
  if least >= 1024 then
    failures = failures + 1
    print("FAIL functions passed to Java keep memory: " .. least .. " kB more per round")
  end
end

print(("everyday: %d cases, %d failed"):format(#cases, failures))
if failures > 0 then os.exit(1) end
print("everyday: ok")
