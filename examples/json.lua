-- JSON with a Java library (Debian's libgoogle-gson-java): build a document,
-- write it, read it back as a tree and into Java collections.
-- Run it:   holm examples/json.lua
holm.load("sorrel", { classpath = "/usr/share/java/gson.jar" })

local gson = holm.new("com.google.gson.GsonBuilder"):disableHtmlEscaping():create()

-- Writing: Java collections made from Lua values.
local order = holm.new("java.util.LinkedHashMap")
order:put("id", 1042)
order:put("customer", "Ada")
order:put("paid", true)
local items = holm.new("java.util.ArrayList")
for _, it in ipairs({ { "pen", 2, 1.5 }, { "ink", 1, 7.25 } }) do
  local item = holm.new("java.util.LinkedHashMap")
  item:put("name", it[1])
  item:put("qty", it[2])
  item:put("price", it[3])
  items:add(item)
end
order:put("items", items)
order:put("tags", { "rush", "gift" })          -- a table where Object is taken: an Object[]
local text = gson:toJson(order)
print(text)
assert(text == '{"id":1042,"customer":"Ada","paid":true,"items":[{"name":"pen","qty":2,"price":1.5},'
  .. '{"name":"ink","qty":1,"price":7.25}],"tags":["rush","gift"]}', text)

-- Reading as a tree: JsonParser gives JsonObject, JsonArray, JsonPrimitive.
local JsonParser = holm.class("com.google.gson.JsonParser")
local doc = JsonParser:parseString(text):getAsJsonObject()
assert(doc:get("customer"):getAsString() == "Ada")
assert(doc:get("paid"):getAsBoolean() == true)
local total = 0
for _, item in pairs(doc:getAsJsonArray("items")) do   -- a JsonArray is Iterable
  local o = item:getAsJsonObject()
  total = total + o:get("qty"):getAsInt() * o:get("price"):getAsDouble()
end
assert(total == 2 * 1.5 + 7.25, total)
print("total: " .. total)

-- Reading into Java collections: a class object where a Class is taken.
local map = gson:fromJson('{"a": 1, "b": [true, null, "x"], "c": {"d": 2.5}}', holm.class("java.util.HashMap"))
assert(map:get("a") == 1.0)                     -- Gson reads numbers as doubles
local b = map:get("b")                          -- a java.util.ArrayList
assert(#b == 3 and b[1] == true and b[2] == nil and b[3] == "x")
assert(map:get("c"):get("d") == 2.5)

-- Malformed text: Gson's exception read as a value.
local ok, err = pcall(JsonParser.parseString, JsonParser, '{"a": ')
assert(not ok and err.java, tostring(err))
local Class = holm.class("java.lang.Class")
assert(Class:forName("com.google.gson.JsonParseException"):isInstance(err.java))
print("refused: " .. err.java:getClass():getName())
print("json: ok")
