-- Java and .NET in one script, loaded in the order given ("java-first" or
-- "dotnet-first"): objects of each pass their values to the other.
local order = arg[1] or "java-first"
if order == "java-first" then
  assert(holm.load("sorrel")); assert(holm.load("sedge"))
else
  assert(holm.load("sedge")); assert(holm.load("sorrel"))
end
local jlist = holm.new("java.util.ArrayList")
local nlist = holm.new("System.Collections.ArrayList")
for i = 1, 3 do jlist:add("j" .. i); nlist:Add("n" .. i) end
-- Values cross through Lua: .NET strings into a Java list and back.
for _, v in pairs(nlist) do jlist:add(v) end
assert(jlist:size() == 6, jlist:size())
local sb = holm.new("System.Text.StringBuilder")
for i = 0, jlist:size() - 1 do sb:Append(jlist:get(i)) end
assert(tostring(sb) == "j1j2j3n1n2n3", tostring(sb))
-- Each bridge's objects keep their own behaviour.
assert(tostring(jlist) == "[j1, j2, j3, n1, n2, n3]", tostring(jlist))
assert(#nlist == 3 and #jlist == 6)
assert(holm.class("java.lang.Math"):max(2, 5) == 5 and holm.class("System.Math"):Max(2, 5) == 5)
print("both bridges: ok (" .. order .. ")")
