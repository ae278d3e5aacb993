-- A System.Data.DataTable: typed columns, rows added and read, a computed
-- column, a filter with a sort order, and an aggregate.
-- Run it:   holm examples/datatable.lua
holm.load("sedge")

local Type = holm.class("System.Type")
local t = holm.new("System.Data.DataTable", "stock")
t.Columns:Add("item", Type:GetType("System.String"))
t.Columns:Add("qty", Type:GetType("System.Int32"))
t.Columns:Add("price", Type:GetType("System.Double"))
t.Columns:Add("value", Type:GetType("System.Double"), "qty * price")   -- a computed column
t.PrimaryKey = { t.Columns:get_Item("item") }                         -- a table for DataColumn[]

-- Rows: Rows:Add takes the values as a params object[] (value omitted: computed).
for _, r in ipairs({ { "pen", 40, 1.5 }, { "ink", 12, 7.25 }, { "paper", 500, 0.02 } }) do
  t.Rows:Add(r[1], r[2], r[3])
end
-- Or a row filled by column name.
local row = t:NewRow()
row:set_Item("item", "nib")
row:set_Item("qty", 100)
row:set_Item("price", 0.35)
t.Rows:Add(row)
assert(t.Rows.Count == 4)

-- Reading: rows are a collection, cells by name or index (from 0, as .NET counts).
local pen = t.Rows:Find("pen")
assert(pen:get_Item("qty") == 40 and pen:get_Item(3) == 60.0)

-- Select: a filter and a sort order, giving a DataRow[] indexed from 1.
local cheap = t:Select("price < 2", "qty DESC")
assert(#cheap == 3)
local names = {}
for _, r in ipairs(cheap) do names[#names + 1] = r:get_Item("item") end
assert(table.concat(names, ",") == "paper,nib,pen", table.concat(names, ","))
print("cheap, most first: " .. table.concat(names, ", "))

-- Aggregates through Compute, and a change seen by the computed column.
local total = t:Compute("SUM(value)", "")
assert(math.abs(total - (60 + 87 + 10 + 35)) < 1e-9, total)
pen:set_Item("qty", 50)
assert(pen:get_Item("value") == 75.0)
assert(math.abs(t:Compute("SUM(value)", "") - 207) < 1e-9)

-- A wrong value: the ArgumentException raised by .NET as a value.
local ok, err = pcall(pen.set_Item, pen, "qty", "many")
assert(not ok and err.dotnet, tostring(err))
print("refused: " .. err.dotnet:GetType().FullName)
-- A duplicate key: ConstraintException.
local ok2, err2 = pcall(t.Rows.Add, t.Rows, "pen", 1, 1.0)
assert(not ok2 and err2.dotnet:GetType().FullName == "System.Data.ConstraintException", tostring(err2))
print(string.format("datatable: ok (%d rows, %.2f in stock)", t.Rows.Count, t:Compute("SUM(value)", "")))
