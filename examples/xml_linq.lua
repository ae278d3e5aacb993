-- XML and LINQ on .NET (System.Xml.Linq): parse a document, query it with
-- LINQ's methods and Lua functions, change it and write it out.
-- Run it:   holm examples/xml_linq.lua
holm.load("sedge")

local XDocument = holm.class("System.Xml.Linq.XDocument")   -- its assembly loads by the name
local XName = holm.class("System.Xml.Linq.XName")
local E = holm.class("System.Linq.Enumerable")

local doc = XDocument:Parse([[
<library>
  <book year="2016" lang="en"><title>Programming in Lua</title><price>39.50</price></book>
  <book year="2014" lang="en"><title>The Java Language</title><price>54.25</price></book>
  <book year="2012" lang="de"><title>CLR via C#</title><price>49.00</price></book>
</library>]])

local function attr(e, name) return e:Attribute(XName:Get(name)).Value end
local function child(e, name) return e:Element(XName:Get(name)).Value end

-- LINQ: Where, OrderBy and Select with Lua functions, then Count and ToArray.
local books = doc.Root:Elements(XName:Get("book"))
assert(E:Count(books) == 3)
local english = E:Where(books, function(b) return attr(b, "lang") == "en" end)
local titles = E:ToArray(E:Select(E:OrderBy(english, function(b) return tonumber(attr(b, "year")) end),
                                  function(b) return child(b, "title") end))
assert(#titles == 2 and titles[1] == "The Java Language" and titles[2] == "Programming in Lua")
for i, t in pairs(titles) do print(i, t) end

-- Numbers out of the text, summed in Lua and by LINQ.
local sum = 0
for _, b in pairs(books) do sum = sum + tonumber(child(b, "price")) end
assert(math.abs(sum - 142.75) < 1e-9)
local oldest = E:First(E:OrderBy(books, function(b) return attr(b, "year") end))
assert(child(oldest, "title") == "CLR via C#")

-- Building: new elements with content given as a params array.
local XElement = "System.Xml.Linq.XElement"
local XAttribute = "System.Xml.Linq.XAttribute"
doc.Root:Add(holm.new(XElement, XName:Get("book"),
  holm.new(XAttribute, XName:Get("year"), "2008"),
  holm.new(XAttribute, XName:Get("lang"), "en"),
  holm.new(XElement, XName:Get("title"), "Lua Gems"),
  holm.new(XElement, XName:Get("price"), "30.00")))
assert(E:Count(doc.Root:Elements()) == 4)

-- Changing: attribute values set through XElement:SetAttributeValue.
for _, b in pairs(doc.Root:Elements()) do
  if attr(b, "lang") == "de" then b:SetAttributeValue(XName:Get("lang"), "en") end
end
local text = doc.Root:ToString()
assert(not text:find('lang="de"', 1, true) and text:find("Lua Gems", 1, true))

-- Malformed XML: the XmlException as a value.
local ok, err = pcall(XDocument.Parse, XDocument, "<a><b></a>")
assert(not ok and err.dotnet, tostring(err))
assert(err.dotnet:GetType().FullName == "System.Xml.XmlException")
print("refused: line " .. err.dotnet.LineNumber .. ": " .. err.dotnet.Message)
print("xml_linq: ok")
