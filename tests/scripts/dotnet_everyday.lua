-- Everyday .NET from Lua, as a user reaches for it: each case is a name
-- and a function that returns the value it checks against the expected one.
-- Usage: holm dotnet_everyday.lua <LibA.dll>
local libA = assert(arg[1], "usage: holm dotnet_everyday.lua <LibA.dll>")
assert(holm.load("sedge"))
local root = holm.shared("teasel")
assert(holm.isobject(root), "the root object is shared as teasel")
root:LoadDotNETLibrary(libA)

local function list(...)
  local l = holm.new("System.Collections.ArrayList")
  for _, v in ipairs({ ... }) do l:Add(v) end
  return l
end

package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")

local cases = {
  -- collections
  { "ArrayList Count", function() return list(1, 2, 3).Count end, 3 },
  { "#ArrayList", function() return #list("a", "b") end, 2 },
  { "ArrayList item", function() return list("x", "y"):get_Item(1) end, "y" },
  { "ArrayList Contains", function() return list(5):Contains(5) end, true },
  { "ArrayList not Contains", function() return list(5):Contains(6) end, false },
  { "ArrayList IndexOf", function() return list("a", "b"):IndexOf("b") end, 1 },
  { "ArrayList Sort", function() local l = list(3, 1, 2); l:Sort(); return l:get_Item(0) end, 1 },
  { "ArrayList Remove", function() local l = list("a", "b"); l:Remove("a"); return l.Count end, 1 },
  { "pairs over a list", function()
      local s = 0
      for i, v in pairs(list(10, 20, 30)) do s = s + i * v end
      return s
    end, 140 },
  { "Hashtable", function() local h = holm.new("System.Collections.Hashtable"); h:Add("k", "v"); return h:get_Item("k") end, "v" },
  { "pairs over a Hashtable", function()
      local h = holm.new("System.Collections.Hashtable"); h:Add("k", 7)
      for k, v in pairs(h) do return k .. "=" .. v end
    end, "k=7" },
  { "generic List", function()
      local l = holm.new("System.Collections.Generic.List`1[System.String]"); l:Add("q"); return l:get_Item(0)
    end, "q" },
  { "generic Dictionary", function()
      local d = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Int32]")
      d:Add("one", 1); d:Add("two", 2)
      return d:get_Item("two") + d.Count
    end, 4 },
  { "Queue", function() local q = holm.new("System.Collections.Queue"); q:Enqueue("a"); q:Enqueue("b"); return q:Dequeue() end, "a" },
  { "Stack", function() local s = holm.new("System.Collections.Stack"); s:Push(1); s:Push(2); return s:Pop() end, 2 },
  -- text
  { "StringBuilder with text", function() return tostring(holm.new("System.Text.StringBuilder", "abc")) end, "abc" },
  { "StringBuilder chained", function()
      return holm.new("System.Text.StringBuilder"):Append("a"):Append(1):Append(2.5):ToString()
    end, "a12.5" },
  { "StringBuilder Length", function() return holm.new("System.Text.StringBuilder", "abcd").Length end, 4 },
  { "StringBuilder Capacity written", function()
      local sb = holm.new("System.Text.StringBuilder"); sb.Capacity = 100; return sb.Capacity
    end, 100 },
  { "String.Format", function() return holm.class("System.String"):Format("{0}-{1}", "a", 2) end, "a-2" },
  { "String.Concat", function() return holm.class("System.String"):Concat("x", "y") end, "xy" },
  { "String(char, count)", function() return tostring(holm.new("System.String", "z", 3)) end, "zzz" },
  { "Regex match", function()
      local r = holm.new("System.Text.RegularExpressions.Regex", "b+")
      return r:Match("abbbc").Value
    end, "bbb" },
  { "Regex IsMatch", function() return holm.new("System.Text.RegularExpressions.Regex", "^\\d+$"):IsMatch("123") end, true },
  { "Regex Replace", function()
      return holm.class("System.Text.RegularExpressions.Regex"):Replace("a1b22", "\\d+", "#")
    end, "a#b#" },
  -- numbers and statics
  { "Math.Max", function() return holm.class("System.Math"):Max(3, 9) end, 9 },
  { "Math.Abs of a double", function() return holm.class("System.Math"):Abs(-2.5) end, 2.5 },
  { "Int32.Parse", function() return holm.class("System.Int32"):Parse("42") end, 42 },
  { "Int64 results read as Lua integers", function() return holm.class("System.Int64"):Parse("5000000000") end, 5000000000 },
  { "Boolean results read as Lua booleans", function() return holm.class("System.Boolean"):Parse("true") end, true },
  { "Convert.ToString", function() return holm.class("System.Convert"):ToString(255, 16) end, "ff" },
  { "Uri properties", function() return holm.new("System.Uri", "http://example.com:8080/p?q=1").Port end, 8080 },
  { "DateTime", function() return holm.new("System.DateTime", 2024, 2, 29).Day end, 29 },
  { "TimeSpan", function() return holm.class("System.TimeSpan"):FromMinutes(90).TotalHours end, 1.5 },
  { "Guid text", function() return #tostring(holm.class("System.Guid"):NewGuid()) end, 36 },
  { "Environment", function() return type(holm.class("System.Environment").ProcessorCount) end, "number" },
  { "texts beginning with 0", function()
      return holm.class("System.Int32"):Parse("0") .. " " .. holm.new("System.Text.StringBuilder", "0123"):ToString() .. " " ..
             holm.class("System.Double"):Parse("0.5")
    end, "0 0123 0.5" },
  { "nil is null", function()
      local l = list()
      l:Add(nil)
      return tostring(holm.class("System.String"):IsNullOrEmpty(nil)) .. " " .. l.Count .. " " .. tostring(l:get_Item(0)) .. select("#", l:Clear())
    end, "true 1 nil0" },
  -- public fields: constants, an enum's members, a class's own fields
  { "Math.PI and Int32.MaxValue", function() return holm.class("System.Math").PI .. " " .. holm.class("System.Int32").MaxValue end,
    "3.1415926535898 2147483647" },
  { "an enum's member", function() return tostring(holm.class("System.DayOfWeek").Friday) end, "Friday" },
  { "a public field read and written", function()
      local s = holm.new("Holm.Tests.Sample", 4)
      local before = s.Count
      s.Count = 9
      return before .. " " .. s.Count
    end, "4 9" },
  { "a constant is not written", function()
      local ok, err = pcall(function() holm.class("System.Math").PI = 3 end)
      return not ok and tostring(err):match("PI of System.Math cannot be written %(a constant%)") ~= nil
    end, true },
  -- .NET arrays: # and indexing from 1, as Java's
  { "a .NET array's length, elements and ipairs", function()
      local a = holm.class("System.Text.RegularExpressions.Regex"):Split("a,b,c", ",")
      a[2] = "z"
      local s = ""
      for i, v in ipairs(a) do s = s .. i .. v end
      return #a .. " " .. a[1] .. " " .. tostring(a[4]) .. " " .. s
    end, "3 a nil 1a2z3c" },
  { "a byte array written", function()
      local utf8 = holm.class("System.Text.Encoding").UTF8
      local b = utf8:GetBytes("hi")
      b[1] = 72
      local ok, err = pcall(function() b[3] = 1 end)
      return utf8:GetString(b) .. " " .. tostring(err):match("outside the array %(1 to 2%)")
    end, "Hi outside the array (1 to 2)" },
  { "Boolean elements read as booleans", function()
      local l = holm.new("System.Collections.Generic.List`1[System.Boolean]")
      l:Add(true); l:Add(false)
      local a = l:ToArray()
      return tostring(a[1]) .. tostring(a[2])
    end, "truefalse" },
  -- arrays of several dimensions: # counts every element, a[{i, j}] is one
  -- (each index from 1), pairs walks them in C#'s foreach order
  { "an array of two dimensions", function()
      local a = holm.new("System.Int32[,]", 2, 3)
      a[{ 2, 3 }] = 7
      a[{ 1, 2 }] = 5
      local s = ""
      for i, v in pairs(a) do s = s .. v end
      local offset = holm.class("Holm.Tests.Grids"):Offset()  -- its indexes start at 5 and 10
      offset[{ 1, 3 }] = 9
      return #a .. " " .. a[{ 2, 3 }] .. " " .. a:GetValue(1, 2) .. " " .. s .. " " .. #holm.new("System.String[,,]", 2, 3, 4) ..
             " " .. offset[{ 2, 2 }] .. " " .. offset:GetValue(5, 12)
    end, "6 7 7 050007 24 42 9" },
  { "an array of two dimensions refuses one index, a wrong count, an index outside", function()
      local a = holm.new("System.Int32[,]", 2, 3)
      local r = {}
      for _, f in ipairs({ function() return a[1] end, function() a[1] = 1 end, function() return a[{ 1 }] end,
                           function() return a[{ 3, 1 }] end, function() a[{ 1, 0 }] = 1 end,
                           function() return a[{ 1, 1.5 }] end, function() a[{ 1, 1 }] = "x" end,
                           function() a[{ 1, 1 }] = 2.5 end, function() a[{ 1, 1 }] = nil end }) do
        local ok, err = pcall(f)
        r[#r + 1] = ok and "taken" or (tostring(err):gsub("^.-:%d+: ", ""))
      end
      return table.concat(r, "\n")
    end, table.concat({
      "System.Int32[,] has 2 dimensions: index it with one index for each, a[{i, j}] (from 1)",
      "System.Int32[,] has 2 dimensions: index it with one index for each, a[{i, j}] (from 1)",
      "System.Int32[,] has 2 dimensions: index it with one index for each, a[{i, j}] (from 1)",
      "index 3 of dimension 1 is outside the array (1 to 2)",
      "index 0 of dimension 2 is outside the array (1 to 3)",
      "index 2 of a[{...}] is not an integer",
      'element {1, 1} of System.Int32[,]: System.ArgumentException: cannot store the text "x" in an element of System.Int32[,]',
      "element {1, 1} of System.Int32[,]: System.ArgumentException: the element: 2.5 is not a whole number for System.Int32",
      "element {1, 1} of System.Int32[,]: System.ArgumentException: cannot store nil in an element of System.Int32[,]",
    }, "\n") },
  -- tables as arrays, and values given one by one for a last array parameter
  { "tables for arrays and sequences", function()
      local S = holm.class("System.String")
      local l = holm.new("System.Collections.Generic.List`1[System.Int32]")
      l:AddRange({ 1, 2, 3 })
      return S:Join(",", { "a", "b" }) .. " " .. l.Count .. " " .. holm.new("System.Collections.ArrayList", { 1, 2 }).Count
    end, "a,b 3 2" },
  { "params arrays given one by one", function()
      local S = holm.class("System.String")
      return S:Join(",", "a", "b", "c") .. " " .. S:Format("{0}{1}{2}{3}", 1, 2, 3, 4) .. " " ..
             holm.class("System.IO.Path"):Combine("a", "b", "c", "d")
    end, "a,b,c 1234 a/b/c/d" },
  { "a list indexed from 1 and walked by ipairs", function()
      local l = holm.new("System.Collections.Generic.List`1[System.String]")
      l:Add("a"); l:Add("b")
      l[1] = "A"; l[#l + 1] = "c"
      local s = ""
      for i, v in ipairs(l) do s = s .. i .. v end
      return s .. " " .. tostring(l[4])
    end, "1A2b3c nil" },
  -- sequences: pairs walks any IEnumerable through GetEnumerator() (counting
  -- from 1), a dictionary by its entries (key, value)
  { "pairs over a LINQ result and a yield method", function()
      local s = ""
      for i, v in pairs(holm.class("System.Linq.Enumerable"):Range(5, 3)) do s = s .. i .. ":" .. v .. " " end
      for i, v in pairs(holm.new("Holm.Tests.Sequences"):Evens(3)) do s = s .. i .. ":" .. v .. " " end
      return s
    end, "1:5 2:6 3:7 1:0 2:2 3:4 " },
  -- (before any case loads System.Xml.Linq)
  { "a framework assembly loaded by its short name", function()
      local before = pcall(holm.class, "System.Xml.XPath.Extensions")  -- a namespace its assembly's name does not tell
      root:LoadDotNETLibrary("System.Xml.Linq")
      local _, err = pcall(root.LoadDotNETLibrary, root, "No.Such.Assembly")
      return tostring(before) .. " " .. tostring(holm.class("System.Xml.XPath.Extensions")) .. " " ..
             tostring(err):match("no file No.Such.Assembly %(nor an assembly of that name%)")
    end, "false class System.Xml.XPath.Extensions no file No.Such.Assembly (nor an assembly of that name)" },
  { "pairs over XLinq's Elements()", function()
      local dir = holm.class("System.Runtime.InteropServices.RuntimeEnvironment"):GetRuntimeDirectory()
      root:LoadDotNETLibrary(dir .. "/System.Xml.Linq.dll")
      local x = holm.class("System.Xml.Linq.XElement"):Parse("<r><a/><b/><c/></r>")
      local s = ""
      for i, e in pairs(x:Elements()) do s = s .. i .. tostring(e.Name) end
      return s
    end, "1a2b3c" },
  { "a text where an XName is taken (its implicit conversion)", function()
      local XE, E = holm.class("System.Xml.Linq.XElement"), holm.class("System.Linq.Enumerable")
      local x = XE:Parse("<lib><book id='1'>A</book><book id='2'>B</book><cd/></lib>")
      local made = holm.new("System.Xml.Linq.XElement", "r", holm.new("System.Xml.Linq.XAttribute", "k", "v"), "t")
      local ok, err = pcall(function() return x:Elements("") end)
      return table.concat({ E:Count(x:Elements("book")), x:Element("book"):Attribute("id").Value,
                            E:Count(E:Where(x:Descendants("book"), function(e) return e.Value == "B" end)),
                            made:ToString(), tostring(ok), tostring(err):match("ArgumentException") or tostring(err) }, " ")
    end, '2 1 1 <r k="v">t</r> false ArgumentException' },
  { "overloads a C# caller gets: params given one value, out left off, ranges, booleans, characters", function()
      local Exact, Math, C = holm.class("Holm.Tests.Exact"), holm.class("System.Math"), holm.class("System.Char")
      local t = holm.new("System.Data.DataTable"); t.Columns:Add("c")
      t.Rows:Add("p"); t.Rows:Add(5)
      local d = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Int32]"); d:Add("a", 1)
      local ok, err = pcall(holm.new, "System.String", "Hello")
      return table.concat({ holm.class("System.IO.Path"):Combine("a"), t.Rows.Count, tostring(d:Remove("a")), d.Count,
                            Exact:Over(true), Exact:Width(1), Math:Max(3, 1 << 40), math.type(Math:Max(3, 2 ^ 40)),
                            tostring(holm.new("System.Guid")), tostring(C:IsUpper(C:ToUpper("a"))),
                            tostring(holm.new("System.String", 65, 2)), tostring(err):match("no constructor of System.String takes %(a string%)") or tostring(err) }, " ")
    end, "a 2 true 0 object float 1099511627776 float 00000000-0000-0000-0000-000000000000 true AA " ..
         "no constructor of System.String takes (a string)" },
  { "Task.Run with a Lua function gives its result", function()
      local Task = holm.class("System.Threading.Tasks.Task")
      local n = 0
      local t = Task:Run(function() n = 1 end)
      t:Wait()
      return Task:Run(function() return 42 end).Result + n
    end, 43 },
  { "flags enums combine with Lua's bitwise operators", function()
      local F, B = holm.class("System.IO.FileAttributes"), holm.class("System.Reflection.BindingFlags")
      local rw = F.ReadOnly | F.Hidden
      local methods = holm.class("System.Type"):GetType("System.String"):GetMethods(B.Public | B.Static)
      local ok, err = pcall(function() return F.ReadOnly | B.Public end)
      return table.concat({ tostring(rw), tostring((rw & F.Hidden) == F.Hidden), tostring(rw ~ F.Hidden),
                            tostring(F.Archive | 1), tostring(#methods > 10), tostring(ok),
                            tostring(err):match("cannot combine a System.IO.FileAttributes with a System.Reflection.BindingFlags") or tostring(err) }, "; ")
    end, "ReadOnly, Hidden; true; ReadOnly; ReadOnly, Archive; true; false; " ..
         "cannot combine a System.IO.FileAttributes with a System.Reflection.BindingFlags" },
  { "LINQ with a selector whose result type is named", function()
      local E, l = holm.class("System.Linq.Enumerable"), holm.new("System.Collections.Generic.List`1[System.String]")
      l:Add("a"); l:Add("bbb")
      local ok, err = pcall(function() return E:Sum(l, function(s) return #s end) end)
      return E:Sum(E["Select<System.String,System.Int32>"](E, l, function(s) return #s end)) .. " " ..
             tostring(ok) .. " " .. tostring(tostring(err):match("the call of Sum is ambiguous") ~= nil)
    end, "4 false true" },
  { "pairs over Dictionary and SortedDictionary gives key and value", function()
      local d = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Int32]")
      local sd = holm.new("System.Collections.Generic.SortedDictionary`2[System.String,System.Int32]")
      for _, m in ipairs({ d, sd }) do m:Add("b", 2); m:Add("a", 1) end
      local seen = {}
      for k, v in pairs(d) do seen[#seen + 1] = k .. "=" .. v end
      table.sort(seen)
      local sorted = ""
      for k, v in pairs(sd) do sorted = sorted .. k .. "=" .. v .. " " end
      return table.concat(seen, " ") .. " | " .. sorted
    end, "a=1 b=2 | a=1 b=2 " },
  { "an enumerator that throws raises its error", function()
      local got = {}
      local ok, err = pcall(function()
        for i, v in pairs(holm.new("Holm.Tests.Sequences"):Breaks()) do got[i] = v end
      end)
      return not ok and got[1] .. " " .. tostring(err):gsub("^.*/", "")
    end, "first dotnet_everyday.lua:" .. debug.getinfo(1, "l").currentline - 3 ..
         ": System.InvalidOperationException: broken on purpose" },
  { "an IEnumerable implemented explicitly, an enumerator, a walk to the end disposes", function()
      local seq = holm.new("Holm.Tests.Sequences")
      local s = ""
      for i, v in pairs(seq:Hidden()) do s = s .. i .. v end
      local h = holm.new("System.Collections.Hashtable"); h:Add("k", 1)
      for k, v in pairs(h:GetEnumerator()) do s = s .. " " .. k .. v end
      local l = list("p", "q")
      for i, v in pairs(l:GetEnumerator()) do s = s .. " " .. i .. v end
      for i, v in pairs(seq:Pattern()) do s = s .. " " .. i .. ":" .. v end
      local before = holm.class("Holm.Tests.Sequences").Disposed
      for _ in pairs(seq:Guarded()) do end
      return s .. " " .. (holm.class("Holm.Tests.Sequences").Disposed - before)
    end, "1x2y k1 1p 2q 1:3 2:2 3:1 1" },
  { "a GetEnumerator() that throws fails the pairs call", function()
      local ok, err = pcall(function()
        for _ in pairs(holm.new("Holm.Tests.Sequences"):FailsAtOnce()) do end
      end)
      return not ok and tostring(err):gsub("^.*/", "") .. " " .. err.dotnet:GetType().Name
    end, "dotnet_everyday.lua:" .. debug.getinfo(1, "l").currentline - 3 ..
         ": System.NotSupportedException: no walking this NotSupportedException" },
  { "pairs over what is no sequence is refused", function()
      local ok, err = pcall(pairs, holm.new("System.Text.StringBuilder"))
      return not ok and tostring(err):match("cannot iterate over") ~= nil
    end, true },
  -- an object argument's type chooses among overloads
  { "overloads by the object's type", function()
      local utf8 = holm.class("System.Text.Encoding").UTF8
      local sb = holm.new("System.Text.StringBuilder")
      sb:Append(holm.new("System.Text.StringBuilder", "x")):Append(holm.new("System.Version", "1.2"))
      return utf8:GetString(utf8:GetBytes("h\u{e9}")) .. " " .. sb:ToString()
    end, "h\u{e9} x1.2" },
  -- Lua functions where a method takes a delegate
  { "List.Find, Exists and RemoveAll with a Predicate", function()
      local l = holm.new("System.Collections.Generic.List`1[System.Int32]")
      for _, v in ipairs({ 1, 5, 7, 8 }) do l:Add(v) end
      local found = l:Find(function(x) return x > 4 end)
      local none = l:Exists(function(x) end)  -- nothing is false
      local removed = l:RemoveAll(function(x) return x % 2 == 0 end)
      return found .. " " .. tostring(none) .. " " .. removed .. " " .. l.Count
    end, "5 false 1 3" },
  { "List.Sort with a Comparison (not as an IComparer)", function()
      local l = holm.new("System.Collections.Generic.List`1[System.String]")
      for _, v in ipairs({ "pear", "fig", "banana" }) do l:Add(v) end
      l:Sort(function(a, b) return #a - #b end)
      local s = {}
      l:ForEach(function(x) s[#s + 1] = x end)
      return table.concat(s, ",")
    end, "fig,pear,banana" },
  { "a Thread running a Lua function", function()
      local ran = false
      local t = holm.new("System.Threading.Thread", function() ran = true end)
      t:Start(); t:Join()
      return ran
    end, true },
  { "an event's add_ and remove_ with the same function", function()
      local s = holm.new("Holm.Tests.Sample")
      local seen = {}
      local f = function(sender, e) seen[#seen + 1] = tostring(sender) .. "|" .. tostring(e) end
      s:add_Changed(f); s:Raise(); s:remove_Changed(f); s:Raise()
      return table.concat(seen, ";")
    end, "Holm.Tests.Sample|System.EventArgs" },
  { "an error in the function", function()
      local l = holm.new("System.Collections.Generic.List`1[System.Int32]")
      l:Add(1)
      local ok, err = pcall(function() return l:Exists(function() error("boom") end) end)
      return not ok and tostring(err):match("InvalidOperationException.*boom") ~= nil
    end, true },
  { "a generic method's delegate: a type only the function's result tells is Object", function()
      local l = holm.new("System.Collections.Generic.List`1[System.Int32]")
      l:Add(1); l:Add(2)
      local doubled = l:ConvertAll(function(x) return x * 2 end)
      local G = holm.class("Holm.Tests.Generic")
      local E = holm.class("System.Linq.Enumerable")
      local flat = E:SelectMany(l, function(x) return x == 1 and { x, x } or l end)  -- IEnumerable<Object>
      return doubled:get_Item(1) .. " " .. tostring(doubled):match("List`1%[System.Object%]") .. " " ..
             G:Call(5, function(x) return x .. "!" end) .. " " .. E:Count(flat)
    end, "4 List`1[System.Object] 5! 4" },
  { "a function's declared parameters choose the delegate, as a lambda's do", function()
      local G = holm.class("Holm.Tests.Generic")
      local seen
      local none, one = G:Run(function() end), G:Run(function(x) seen = x end)
      return none .. " " .. one .. " " .. seen
    end, "Action Action<int> 7" },
  { "a function where any Delegate is taken: a Func of its parameters, giving its result", function()
      local G = holm.class("Holm.Tests.Generic")
      local ran
      local r = { G:Dynamic(function() return "none" end), G:Dynamic(function(a, b) return a + b end, 2, 3),
                  tostring(G:Dynamic(function() ran = true end)) }
      local ok, err = pcall(G.Dynamic, G, function(a) return a end, 1, 2)
      r[#r + 1] = tostring(ran) .. " " .. tostring(err.dotnet and err.dotnet:GetType().Name)
      return table.concat(r, " ")
    end, "none 5 nil true TargetParameterCountException" },
  { "holm.new of a delegate type with a function", function()
      local n = 0
      local action = holm.new("System.Action", function() n = n + 1 end)
      local twice = holm.new("System.Func`2[System.Int32,System.Int32]", function(x) return 2 * x end)
      action:Invoke(); holm.class("Holm.Tests.Generic"):Dynamic(action)
      local ok, err = pcall(holm.new, "System.Action", "text")
      return n .. " " .. twice:Invoke(21) .. " " .. tostring(not ok and err:find("no constructor of System.Action", 1, true) ~= nil)
    end, "2 42 true" },
  { "a function's result is converted as an argument is, or refused naming the delegate", function()
      local E = holm.class("System.Linq.Enumerable")
      local got = {}
      local function refusal(f)
        local ok, err = pcall(f)
        if ok then return "taken" end
        local e = type(err) == "table" and err.dotnet or nil
        while e and e.InnerException do e = e.InnerException end
        return e and e.Message or tostring(err)
      end
      local select = E["Select<System.Int32,System.Int32>"]
      got[#got + 1] = refusal(function() return E:Count(E:Where({ 1, 2, 3 }, function(x) return 0 end)) end)
      got[#got + 1] = refusal(function() return E:Count(E:Where({ 1 }, function(x) return "no" end)) end)
      got[#got + 1] = refusal(function() return E:Count(E:Where({ 1 }, function(x) return {} end)) end)
      got[#got + 1] = refusal(function() return E:Sum(select(E, { 1 }, function(x) return 1.5 end)) end)
      got[#got + 1] = refusal(function() return E:Sum(select(E, { 1 }, function(x) return "7" end)) end)
      local l = holm.new("System.Collections.Generic.List`1[System.Double]")
      l:AddRange({ 0.5, 0.2, 0.9 })
      local sorting = refusal(function() l:Sort(function(a, b) return a - b end) end)
      got[#got + 1] = sorting:match("^the result of System.Comparison`1%[System.Double%]: %-?0%.%d+ is not a whole " ..
                                    "number for System.Int32$") and "the Comparison's fraction refused" or sorting
      got[#got + 1] = E:Sum(select(E, { 1, 2 }, function(x) return 3.0 * x end)) .. " " ..
                      E:Count(E:Where({ 1, 2, 3 }, function(x) return x > 1 end))
      return table.concat(got, "; ")
    end, "the result of System.Func`2[System.Int32,System.Boolean]: cannot pass the number 0 as System.Boolean; " ..
         "the result of System.Func`2[System.Int32,System.Boolean]: the text \"no\" is not a System.Boolean; " ..
         "the result of System.Func`2[System.Int32,System.Boolean]: a table is not a System.Boolean; " ..
         "the result of System.Func`2[System.Int32,System.Int32]: 1.5 is not a whole number for System.Int32; " ..
         "the result of System.Func`2[System.Int32,System.Int32]: the text \"7\" is not a System.Int32; " ..
         "the Comparison's fraction refused; 9 2" },
  { "another bridge's object, or a function where no delegate is taken, is refused, not null", function()
      assert(holm.load("sorrel"))
      local jl = holm.new("java.util.ArrayList")
      local nl = holm.new("System.Collections.Generic.List`1[System.Object]")
      local S = holm.class("System.String")
      local got = {}
      for _, f in ipairs({ function() nl:Add(jl) end, function() return S:Concat(jl, "x") end,
                           function() nl:Add(function() end) end, function() return S:Format("{0} {1}", 1, jl) end,
                           function() return S:Format("{0}", jl) end,
                           function() holm.new("System.Collections.DictionaryEntry").Value = jl end,
                           function() nl:AddRange({ 1, { jl } }) end,
                           function() holm.new("System.Object[]", 1)[1] = jl end,
                           function() return holm.class("Holm.Tests.Generic"):Call(1, function() return jl end) end }) do
        local ok, err = pcall(f)
        got[#got + 1] = ok and "taken" or tostring(err):match("element [%w ]* argument %d: .*") or
                        tostring(err):match("argument %d: .*") or tostring(err):match("the [%w ']+: .*")
      end
      return table.concat(got, "; ") .. "; " .. nl.Count
    end, "argument 1: a java.util.ArrayList object is not a .NET object; " ..
         "argument 1: a java.util.ArrayList object is not a .NET object; " ..
         "argument 1: a function is not a .NET object (a delegate type takes a function, System.Object does not); " ..
         "argument 3: a java.util.ArrayList object is not a .NET object; " ..
         "argument 2: a java.util.ArrayList object is not a .NET object; " ..
         "the value: a java.util.ArrayList object is not a .NET object; " ..
         "element 1 of element 2 of argument 1: a java.util.ArrayList object is not a .NET object; " ..
         "the value: a java.util.ArrayList object is not a .NET object; " ..
         "the script function's result: a java.util.ArrayList object is not a .NET object; 0" },
  -- generic methods: type arguments inferred as C# infers them, or named
  { "LINQ over a list, an array and a table", function()
      local E = holm.class("System.Linq.Enumerable")
      local l = holm.new("System.Collections.Generic.List`1[System.Int32]")
      for _, v in ipairs({ 5, 3, 8, 1, 3 }) do l:Add(v) end
      local odd = E:Where(l, function(x) return x % 2 == 1 end)
      local late = E:Where(l, function(x, i) return i >= 3 end)
      local sorted = E:ToArray(E:OrderBy(E:Distinct(odd), function(x) return -x end))
      local words = holm.class("System.Text.RegularExpressions.Regex"):Split("b,a,c", ",")
      local shown = E:ToArray(E:Select(words, function(w) return w:upper() end))
      return E:Count(odd) .. " " .. E:Count(late) .. " " .. sorted[1] .. sorted[2] .. " " .. shown[3] .. " " ..
             E:Max({ 3, 9, 2 }) .. " " .. E:Sum(E:Range(1, 4)) .. " " .. E:Aggregate(l, 10, function(a, x) return a + x end)
    end, "4 2 53 C 9 10 30" },
  { "type arguments from the arguments' types", function()
      local G = holm.class("Holm.Tests.Generic")
      local S = holm.class("System.String")
      local strings = holm.new("System.Collections.Generic.List`1[System.String]")
      strings:Add("a"); strings:Add("b")
      local ints = holm.new("System.Collections.Generic.List`1[System.Int32]")
      ints:Add(1); ints:Add(2)
      return table.concat({ G:Which("s"), G:Which(5), G:Which(true), G:Which(2.5), G:Which(5000000000),
                            G:Which(strings), G:Pair(1, 2.5), G:Elements({ 1, 2 }), G:Elements({ 1, 2.5 }),
                            G:Elements(strings), S:Join(",", strings), S:Join(",", ints) }, " ")
    end, "String T=Int32 T=Boolean T=Double T=Int64 T=List`1 Double Int32 Double String a,b 1,2" },
  { "type arguments named", function()
      local E = holm.class("System.Linq.Enumerable")
      local G = holm.class("Holm.Tests.Generic")
      local mixed = holm.new("System.Collections.ArrayList")
      mixed:Add(4); mixed:Add(5)
      return E:Sum(E["Cast<System.Int32>"](mixed)) .. " " .. E:Count(E["Empty<string>"]()) .. " " ..
             G["Make<int>"]() .. " " .. holm.call(G, "Make<System.Collections.Generic.List`1[Holm.Tests.Sample]>") .. " " ..
             G["Which<object>"]("s")
    end, "9 0 System.Int32 System.Collections.Generic.List`1[Holm.Tests.Sample] T=Object" },
  { "type arguments not inferred are refused, saying how to name them", function()
      return holm.class("System.Linq.Enumerable"):Empty()
    end, nil, "cannot be inferred from the arguments %(TResult not fixed%); name them: Empty<type>" },
  { "a type argument a function's parameter needs is not inferred", function()
      return holm.class("Holm.Tests.Generic"):Apply(function(x) return x end)
    end, nil, "Apply<T> cannot be inferred" },
  { "type arguments a constraint refuses", function()
      return holm.class("Holm.Tests.Generic"):Valued("text")
    end, nil, "Valued<T> does not take the type arguments inferred %(System.String%)" },
  { "named type arguments that name no type, or too many", function()
      local G = holm.class("Holm.Tests.Generic")
      local _, none = pcall(function() return G["Make<System.Int33>"]() end)
      local _, two = pcall(function() return G["Make<int,int>"]() end)
      return tostring(none):match("System.Int33 names no type") .. " " .. tostring(two):match("takes 1 type argument, 2 given")
    end, "System.Int33 names no type takes 1 type argument, 2 given" },
  -- members of interfaces a class implements explicitly
  { "#, pairs, properties and methods of interfaces implemented explicitly", function()
      local h = holm.new("Holm.Tests.Hidden")
      local walked = ""
      for _, v in pairs(h) do walked = walked .. v end
      h:Dispose()
      return #h .. " " .. h.Count .. " " .. h["System.Collections.ICollection.Count"] .. " " .. walked .. " " ..
             tostring(h.Disposed) .. " " .. h:Describe() .. " " .. h["Holm.Tests.IDescribed.Describe"](h)
    end, "3 3 3 abc true public explicit" },
  { "a framework class's explicit members", function()
      local d = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Int32]")
      d:Add("a", 1)
      -- an abstract class's report leaves them out (Mono cannot map System.Type's _Type)
      return tostring(d.IsReadOnly) .. " " .. tostring(d["System.Collections.ICollection.get_IsSynchronized"](d)) .. " " ..
             tostring(d:Contains("a")) .. " " .. holm.class("System.Type"):GetType("System.Int32").FullName
    end, "false false true System.Int32" },
  -- types by their CLR names, and assemblies by name
  { "generic types of a loaded library by their CLR names", function()
      local w = holm.new("Holm.Tests.Wrapper`1[System.Int32]", 5)
      local samples = holm.new("System.Collections.Generic.List`1[Holm.Tests.Sample]")
      samples:Add(holm.new("Holm.Tests.Sample", 2))
      return w.Value .. " " .. w:Kind() .. " " .. holm.new("Holm.Tests.Wrapper`1[Holm.Tests.Sample]"):Kind() .. " " ..
             samples:get_Item(0).Count .. " " .. holm.new("Holm.Tests.Sample[]", 2).Length
    end, "5 System.Int32 Holm.Tests.Sample 2 2" },
  { "a framework assembly not loaded yet, found by a type's name", function()
      return holm.class("System.Xml.Linq.XDocument"):Parse("<a><b/></a>").Root.Name.LocalName
    end, "a" },
  -- objects C#'s new could not make are refused
  { "holm.new of what C# cannot make is refused with the reason", function()
      local refused = {}
      for _, name in ipairs({ "Holm.Tests.Shape", "System.Collections.IList", "Holm.Tests.Tools", "Holm.Tests.Internal",
                              "Holm.Tests.Singleton", "System.Collections.Generic.List`1" }) do
        local ok, err = pcall(holm.new, name)
        refused[#refused + 1] = ok and "made" or tostring(err):match("cannot make an object of [^:]*: (.*)$")
      end
      local _, called = pcall(function() return holm.class("Holm.Tests.Shape")() end)
      -- their class objects still serve, and a struct without constructors is made with its default
      return table.concat(refused, "; ") .. "; " .. tostring(called):match("cannot make an object of Holm.Tests.Shape") ..
             "; " .. holm.class("Holm.Tests.Shape"):Kind() .. " " .. holm.new("Holm.Tests.Spot").X .. " " ..
             tostring(holm.class("Holm.Tests.Singleton").Instance):match("Singleton")
    end, "it is an abstract class; it is an interface; it is a static class; the type is not public; " ..
         "it has no public constructor; its type arguments are not given (name them: System.Collections.Generic.List`1[type]); " ..
         "cannot make an object of Holm.Tests.Shape; shape 0 Singleton" },
  -- out and ref parameters: their final values follow the result
  { "out and ref values of a generic method whose type arguments are inferred", function()
      local A = holm.class("System.Array")
      local a = holm.new("System.Int32[]", 3)
      local n, resized = select("#", A:Resize(a, 5)), select(1, A:Resize(a, 5))
      local named = A["Resize<System.Int32>"](A, a, 2)
      return n .. " " .. #resized .. " " .. #named
    end, "1 5 2" },
  { "TryParse gives the result, then the out value", function()
      local Int32, Double, Boolean = holm.class("System.Int32"), holm.class("System.Double"), holm.class("System.Boolean")
      local s = {}
      for _ = 1, 2 do  -- the second call goes the way a call resolved before goes
        local ok, n = Int32:TryParse("42")
        local bad, zero = Int32:TryParse("x")
        s[#s + 1] = table.concat({ tostring(ok), n, tostring(bad), zero }, " ")
      end
      local okD, d = Double:TryParse("2.5")
      local okB, b = Boolean:TryParse("true")
      return table.concat(s, "|") .. " " .. select("#", Int32:TryParse("7", nil)) .. " " .. d .. " " .. tostring(b)
    end, "true 42 false 0|true 42 false 0 2 2.5 true" },
  { "TryGetValue of a Dictionary", function()
      local d = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Int32]")
      d:Add("two", 2)
      local o = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Object]")
      local found, v = d:TryGetValue("two")
      local missing, zero = d:TryGetValue("three")
      local none, null = o:TryGetValue("x")
      return table.concat({ tostring(found), v, tostring(missing), zero, tostring(none), tostring(null),
                            select("#", o:TryGetValue("x")) }, " ")
    end, "true 2 false 0 false nil 2" },
  { "out values of every kind, in order, a value given for one ignored", function()
      local O = holm.class("Holm.Tests.Optional")
      local okV, v = holm.class("System.Version"):TryParse("1.2.3")
      local found, sb = O:Find("sb")
      local lost, null = O:Find("other")
      local length, empty, half = O:Split("abc", 99, true)
      local first, a = O:First(nil, 4)
      return table.concat({ tostring(okV), v.Minor, tostring(found), tostring(sb), tostring(lost), tostring(null),
                            length, tostring(empty), half, first, a }, " ")
    end, "true 2 true found false nil 3 false 1.5 first 40" },
  { "ref arguments go in and come back after the result", function()
      local O = holm.class("Holm.Tests.Optional")
      local a, b = O:Swap(1, 2)
      local by, x, text = O:Bump(5, nil, 3)
      return table.concat({ a, b, by, x, text }, " ")
    end, "2 1 3 8 now 8" },
  { "ref and required parameters cannot be left off, nor a ref one of a value type be nil", function()
      local O = holm.class("Holm.Tests.Optional")
      local _, err = pcall(O.Swap, O, nil, 2)
      return table.concat({ tostring(err):match("ref System.Int32 a%) is nil") ~= nil and "nil refused" or tostring(err),
                            tostring(pcall(O.Swap, O, 1)), tostring(pcall(O.Bump, O, 1)), tostring(pcall(O.Greet, O)),
                            tostring(pcall(holm.new, "Holm.Tests.Optional")) }, " ")
    end, "nil refused false false false false" },
  { "a call that fails gives no out values; the next one does", function()
      local O = holm.class("Holm.Tests.Optional")
      local ok, err = pcall(O.Fails, O)
      local parsed, n = holm.class("System.Int32"):TryParse("5")
      return tostring(ok) .. " " .. tostring(tostring(err):match("no value") ~= nil) .. " " .. tostring(parsed) .. " " .. n
    end, "false true true 5" },
  { "calls inside a call keep their out values apart", function()
      local inner
      local ok, r = holm.class("Holm.Tests.Optional"):Around(function(x)
        local _, n = holm.class("System.Int32"):TryParse("7")
        inner = n
        return x + n
      end)
      return tostring(ok) .. " " .. r .. " " .. inner
    end, "true 108 7" },
  -- optional parameters and params arrays, for methods and constructors
  { "optional parameters left off take their defaults", function()
      local O = holm.class("Holm.Tests.Optional")
      return O:Greet("ann") .. "|" .. O:Greet("bo", "hi") .. "|" .. O:Greet("cy", "yo", 2) .. "|" .. O:Defaults() .. "|" ..
             O:Unset()
    end, "hello ann|hi bo|yo yo cy|Friday 1.5 null False|Missing 0" },
  { "C#'s tie-breaks: no defaults before defaults, normal before params", function()
      local O = holm.class("Holm.Tests.Optional")
      return table.concat({ O:Choose("x"), O:Choose("x", 5), O:Choose("x", 5, 6, 7), O:Pick("x"), O:Pick("x", 1, 2) }, "|")
    end, "plain|default 5|params 2|default|params" },
  { "constructors with optional parameters and params arrays", function()
      local e1, e2 = holm.new("System.Exception", "a"), holm.new("System.Exception", "b")
      return table.concat({ holm.new("Holm.Tests.Optional", "n").How, holm.new("Holm.Tests.Optional", "n", 4).How,
                            holm.new("Holm.Tests.Optional", "n", 4, "p", "q").How,
                            holm.new("System.AggregateException", "many", e1, e2).InnerExceptions.Count }, " ")
    end, "n:3: n:4: n:4:p+q 2" },
  -- our own classes
  { "constructor with arguments runs once", function()
      local before = holm.class("Holm.Tests.Counted"):MadeSoFar()
      holm.new("Holm.Tests.Counted", 7, "s")
      return holm.class("Holm.Tests.Counted"):MadeSoFar() - before
    end, 1 },
  { "overloads by kind", function()
      local c = holm.new("Holm.Tests.Counted")
      return c:Pick(1) .. c:Pick("s") .. c:Pick(2.5) .. c:Pick(true)
    end, "intstringdoublebool" },
  { "a static class", function() return holm.class("Holm.Tests.Tools"):Twice(21) end, 42 },
  { "events run Lua functions", function()
      local c = holm.new("Holm.Tests.Counted")
      local n = 0
      c.Changed = function() n = n + 1 end
      c:Raise(); c:Raise()
      return n
    end, 2 },
  { "an event set to nil is let go, and bound again", function()
      local c, other = holm.new("Holm.Tests.Counted"), holm.new("Holm.Tests.Counted")
      local n = 0
      c.Changed = function() n = n + 1 end
      other.Changed = function() n = n + 100 end
      c:Raise()
      c.Changed = nil
      c:Raise(); c:Raise(); other:Raise()
      c.Changed = function() n = n + 10 end
      c:Raise()
      return n
    end, 111 },
  { "an event's function replaced runs once a raise", function()
      local c = holm.new("Holm.Tests.Counted")
      local n = 0
      c.Changed = function() n = n + 1 end
      c.Changed = function() n = n + 10 end
      c:Raise()
      return n
    end, 10 },
  { "an event of an object the script let go while .NET keeps it", function()
      local kept, n = list(), 0
      do
        local c = holm.new("Holm.Tests.Counted")
        c.Changed = function() n = n + 1 end
        kept:Add(c)
        c:Raise()
      end
      collectgarbage(); collectgarbage(); holm.sleep(0)
      kept:get_Item(0):Raise()
      return n
    end, 1 },
  { "a Lua function under a method's name is a script method", function()
      local c = holm.new("Holm.Tests.Counted")
      c.Pick = function(self, x) return "lua " .. x end
      return c:Pick(1)
    end, "lua 1" },
  { "a function assigned to an event of any delegate type", function()
      local r = holm.new("Holm.Tests.Raiser")
      local n = 0
      r.Simple = function(self) n = n + 1 end
      r.Odd = function() n = n + 10 end
      r.Asked = function() n = n + 100 end
      local asked = r:RaiseSimple(5)  -- Asked's handler gives 0
      r:RaiseOdd()
      r.Simple = nil
      r:RaiseSimple(5)
      return n .. " " .. asked
    end, "211 5" },
  { "same object", function() local c = holm.new("Holm.Tests.Counted"); return c:Self() == c end, true },
  -- .NET code in the script world: references, delegated methods
  { "holm.ref and holm.deref", function() local l = list(1); return holm.deref(holm.ref(l)) == l end, true },
  { "deref of no object", function() return holm.deref("obj_0") end, nil },
  { "a delegated method gets the arguments as text", function()
      local d, target = holm.new("Holm.Tests.Delegates"), list()
      d:Install(holm.ref(target), "fromDotNet")
      return target:fromDotNet(5, "a b", 2.5) .. "|" .. target:fromDotNet(1, target, 2) .. "|" .. target:fromDotNet()
    end, 'received 5,"a b",2.500000|received 1,2|received ' },
  { "C# makes and calls objects by class name", function()
      local d = holm.new("Holm.Tests.Delegates")
      local got = d:UseScriptWorld("System.Text.StringBuilder", '"ab"', "Append", '"cd"')
      return tostring(holm.deref(got:match("^(obj_%d+)")))
    end, "abcd" },
  { "C# gives back the objects it made", function()
      return holm.new("Holm.Tests.Delegates"):MakeAndRelease("System.Text.StringBuilder", '"ab"', 200)
    end, 200 },
  { "an object C# made and gave back stays while the script holds it", function()
      local d = holm.new("Holm.Tests.Delegates")
      local text = d:UseScriptWorld("System.Text.StringBuilder", '"ab"', "Append", '"cd"'):match("^(obj_%d+)")
      local sb = holm.deref(text)
      local given, again = d:Release(text), d:Release(text)
      return given .. " " .. again .. " " .. tostring(sb)
    end, "1 0 abcd" },
  { "a bad argument text from C# fails the call with the reason", function()
      local d = holm.new("Holm.Tests.Delegates")
      local ok, err = pcall(d.UseScriptWorld, d, "System.Text.StringBuilder", '"ab"', "Append", '"cd",$')
      return not ok and tostring(err):match("S_Invoke: bad argument text %(lex error #E10020002 .*U%+0024") ~= nil
    end, true },
  -- errors: pcall catches them and the bridge goes on
  { "exception as a Lua error", function()
      local ok, err = pcall(function() return list():get_Item(3) end)
      return not ok and tostring(err):match("ArgumentOutOfRangeException") ~= nil
    end, true },
  { "a hundred exceptions, then a call", function()
      local l = list(1)
      for _ = 1, 100 do pcall(l.get_Item, l, 9) end
      return l:get_Item(0)
    end, 1 },
  -- a .NET exception is an error value: its text, and the exception as err.dotnet
  { "a .NET exception as an error value", function()
      local Int32 = holm.class("System.Int32")
      local ok, err = pcall(Int32.Parse, Int32, "x")
      return tostring(not ok) .. " " .. tostring(err:find("System.FormatException: Input string", 1, true) ~= nil) .. " " ..
             err.dotnet:GetType().FullName .. " " .. err.dotnet.Message .. " " .. getmetatable(err)
    end, "true true System.FormatException Input string was not in a correct format. holm.error" },
  { "an exception's cause, and those of a constructor, a getter, a walk and a static initializer", function()
      local Failing = holm.class("Holm.Tests.Failing")
      local _, err = pcall(Failing.Wrapped, Failing, "x")
      local r = { err.dotnet.Message, err.dotnet.InnerException:GetType().Name }
      _, err = pcall(holm.new, "Holm.Tests.Throws")
      r[#r + 1] = err.dotnet:GetType().Name
      _, err = pcall(function() return holm.new("Holm.Tests.Calls").Broken end)
      r[#r + 1] = err.dotnet.Message
      _, err = pcall(function() for _ in pairs(holm.new("Holm.Tests.Sequences"):Breaks()) do end end)
      r[#r + 1] = err.dotnet.Message
      _, err = pcall(function() return holm.class("Holm.Tests.BadStatic").Value end)
      r[#r + 1] = err.dotnet:GetType().Name .. " " .. err.dotnet.InnerException:GetType().Name
      return table.concat(r, "|")
    end, "could not read x|FormatException|InvalidOperationException|broken getter|broken on purpose|" ..
         "TypeInitializationException FormatException" },
  { "the bridge's own refusals stay texts", function()
      local _, err = pcall(holm.new, "Holm.Tests.Counted", 1, 2, 3)
      local _, err2 = pcall(function() holm.class("System.Math").PI = 3 end)
      local _, err3 = pcall(function() return holm.new("Holm.Tests.Calls"):Nope() end)
      return type(err) .. " " .. type(err2) .. " " .. type(err3)
    end, "string string string" },
  -- found by fuzz_entry_points_dotnet: an array made with a function (or
  -- any non-number) for its length crashed the process
  { "an array's length must be a number", function()
      local ok, err = pcall(holm.new, "System.Text.StringBuilder[]", function() end)
      local ok2, err2 = pcall(holm.new, "System.Int32[,]", 2, "x")
      return not ok and tostring(err):find("no constructor of System.Text.StringBuilder[] takes (a function", 1, true)
             and not ok2 and tostring(err2):find("no constructor of System.Int32[,] takes (an integer, a string)", 1, true)
             and holm.new("System.Int32[,]", 2, 3).Length
    end, 6 },
  -- values arrive exactly, or are refused
  { "a boolean for an Object is a Boolean", function()
      local Exact, S = holm.class("Holm.Tests.Exact"), holm.class("System.String")
      local d = holm.new("System.Collections.Generic.Dictionary`2[System.String,System.Object]")
      d:Add("c", true)
      return Exact:Kind(true) .. " " .. S:Format("{0}", false) .. " " .. Exact:Kind(d:get_Item("c"))
    end, "System.Boolean:True False System.Boolean:True" },
  { "refusals instead of changed values", function()
      local Exact, e = holm.class("Holm.Tests.Exact"), holm.new("Holm.Tests.Exact")
      local got = {}
      for _, f in ipairs({ function() return Exact:Flag(0) end, function() return Exact:Twice(nil) end,
                           function() e.Number = nil end, function() e.Size = 100000 end,
                           function() return Exact:Twice(true) end, function() return Exact:Twice("2") end,
                           function() e.Ratio = 1e39 end }) do
        local ok, err = pcall(f)
        got[#got + 1] = ok and "taken" or tostring(err):gsub("^.-: ", "", 1)
      end
      return table.concat(got, "; ")
    end, "no overload of Flag takes (an integer); " ..
         "no overload of Twice takes (nil); System.ArgumentException: the value: nil for System.Int32 (a value type); " ..
         "System.ArgumentException: the value: 100000 does not fit Holm.Tests.Small (System.Int16); " ..
         "System.ArgumentException: argument 1: cannot pass the boolean true as System.Int32; " ..
         "no overload of Twice takes (a string); System.ArgumentException: the value: 1E+39 does not fit System.Single" },
  { "integers beyond their type refused, a UInt64 beyond Lua's kept exact", function()
      local got = {}
      for _, c in ipairs({ { "System.Byte", 256 }, { "System.Int32", -5000000000 }, { "System.Int32", 1.5 },
                           { "System.UInt64", -1 }, { "System.UInt32", 3000000000 } }) do
        local l = holm.new("System.Collections.Generic.List`1[" .. c[1] .. "]")
        local ok, err = pcall(l.Add, l, c[2])
        got[#got + 1] = ok and tostring(l[1]) or tostring(err):gsub("^.-: ", "", 1)
      end
      local U = holm.class("System.UInt64")
      got[#got + 1] = tostring(U.MaxValue) .. " " .. tostring(U:Parse("18446744073709551615"):Equals(U.MaxValue)) ..
                      " " .. math.type(U:Parse("5"))
      return table.concat(got, "; ")
    end, "argument 1: 256 does not fit System.Byte; argument 1: -5000000000 does not fit System.Int32; " ..
         "argument 1: 1.5 is not a whole number for System.Int32; argument 1: -1 does not fit System.UInt64; 3000000000; " ..
         "18446744073709551615 true integer" },
  { "overloads by C#'s better conversion", function()
      local Exact = holm.class("Holm.Tests.Exact")
      local got = { Exact:Over(1), Exact:Over(1.5), Exact:Over("s"), Exact:Over(holm.new("System.Collections.ArrayList")),
                    Exact:Over(holm.new("System.Collections.Generic.List`1[System.Int32]")), Exact:Crossed("a", 1),
                    holm.class("System.Math"):Max(1.5, 2), math.type(holm.class("System.Math"):Max(1, 2)),
                    Exact:Numbers({ 0, 255 }), Exact:Numbers({ true }) }
      local ok, err = pcall(function() return Exact:Crossed("a", "b") end)
      got[#got + 1] = tostring(err):gsub("^.-: ", "", 1)
      return table.concat(got, " ")
    end, "long double object ArrayList IList string, object 2.0 integer byte[] bool[] the call of Crossed is ambiguous: " ..
         "Crossed(System.Object o,System.String s), Crossed(System.String s,System.Object o) fit alike" },
  { "what is taken exactly", function()
      local Exact, e = holm.class("Holm.Tests.Exact"), holm.new("Holm.Tests.Exact")
      e.Ratio = 1.1
      e.Size = 1
      return string.format("%.6f", e.Ratio) .. " " .. e.Letter .. " " .. Exact:Flag(false) .. " " ..
             holm.class("System.Convert"):ChangeType(1024, holm.class("System.Int32"))
    end, "1.100000 65535 no 1024" },
  { "an object for object, class objects in a Type[]", function()
      local Exact, S, I = holm.class("Holm.Tests.Exact"), holm.class("System.String"), holm.class("System.Int32")
      local sb = holm.new("System.Text.StringBuilder")
      local concat = holm.class("System.Type"):GetType("System.String"):GetMethod("Concat", { S, S })
      return table.concat({ Exact:Numbers(sb), Exact:Spread(sb), Exact:Spread(sb, sb), Exact:Spread({ 1, 2, 3 }),
                            concat:ToString(), S:Format("{0} {1}", { holm.class("System.Int32"), "x" }),
                            holm.class("System.Type"):GetType("System.Math"):GetMethod("Max", { I, I }):ToString() }, "; ")
    end, "object StringBuilder; one StringBuilder; many 2; many 3; System.String Concat(System.String, System.String); " ..
         "System.Int32 x; Int32 Max(Int32, Int32)" },
  { "unknown class", function()
      local ok, err = pcall(holm.new, "No.Such.Type")
      return not ok and tostring(err):match("unknown class") ~= nil
    end, true },
  { "no constructor for the arguments", function()
      local ok, err = pcall(holm.new, "Holm.Tests.Counted", 1, 2, 3)
      return not ok and tostring(err):match("takes 3 arguments") ~= nil
    end, true },
}

local failed = testlib.runCases(cases)
-- Functions passed as delegates go when .NET lets go of them: the process
-- keeps its size over many calls with fresh functions (each leaked one would
-- keep a closure, a host object and a delegate), and a function passed
-- again while its last delegate is being collected still arrives.
if not testlib.sanitized then
  local GC = holm.class("System.GC")
  local l = holm.new("System.Collections.Generic.List`1[System.Int32]")
  l:Add(1)
  local same = function(x) return x == 1 end
  local lost = 0
  local function many()
    for i = 1, 3000 do
      l:Exists(function(x) return x == i end)
      if not l:Exists(same) then lost = lost + 1 end
    end
    collectgarbage(); GC:Collect(); GC:WaitForPendingFinalizers(); GC:Collect()
    holm.sleep(0); collectgarbage(); holm.sleep(0)
  end
  local least = testlib.leastGrowth(many)
  if least >= 1024 then
    failed = failed + 1
    print("FAIL functions passed as delegates keep memory: " .. least .. " kB more per round")
  end
  if lost > 0 then
    failed = failed + 1
    print("FAIL a function passed again arrived as null " .. lost .. " times")
  end
end

print(("%d of %d cases passed"):format(#cases - failed, #cases))
os.exit(failed == 0 and 0 or 1)
