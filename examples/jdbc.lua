-- A SQLite database through JDBC (Debian's libxerial-sqlite-jdbc-java):
-- create a table, insert with a prepared statement, query, a transaction
-- rolled back and one committed, and an SQLException read as a value.
-- Run it:   holm examples/jdbc.lua [database file]
-- (without a file the database lives in memory)
holm.load("sorrel", { classpath = "/usr/share/java/sqlite-jdbc.jar" })

local DriverManager = holm.class("java.sql.DriverManager")
local file = arg and arg[1]
local conn = DriverManager:getConnection("jdbc:sqlite:" .. (file or ":memory:"))

local st = conn:createStatement()
st:executeUpdate("DROP TABLE IF EXISTS book")
st:executeUpdate("CREATE TABLE book (id INTEGER PRIMARY KEY, title TEXT NOT NULL UNIQUE, year INTEGER, price REAL)")

-- Insert with a prepared statement, in a batch.
local insert = conn:prepareStatement("INSERT INTO book (title, year, price) VALUES (?, ?, ?)")
local books = {
  { "Programming in Lua", 2016, 39.5 },
  { "The Java Language", 2014, 54.25 },
  { "CLR via C#", 2012, 49.0 },
}
for _, b in ipairs(books) do
  insert:setString(1, b[1])
  insert:setInt(2, b[2])
  insert:setDouble(3, b[3])
  insert:addBatch()
end
local counts = insert:executeBatch()          -- an int[]: one count per statement
assert(#counts == 3 and counts[1] == 1)
insert:close()

-- Query: a ResultSet walked row by row, columns by name.
local query = conn:prepareStatement("SELECT title, year, price FROM book WHERE year >= ? ORDER BY year")
query:setInt(1, 2013)
local rs = query:executeQuery()
local found = {}
while rs:next() do
  found[#found + 1] = string.format("%s (%d, %.2f)", rs:getString("title"), rs:getInt("year"), rs:getDouble("price"))
end
rs:close()
assert(#found == 2 and found[1] == "The Java Language (2014, 54.25)", found[1])
print("since 2013: " .. table.concat(found, "; "))

local function count()
  local r = st:executeQuery("SELECT COUNT(*) FROM book")
  r:next()
  local n = r:getInt(1)
  r:close()
  return n
end

-- A transaction that fails half way is rolled back: nothing of it stays.
conn:setAutoCommit(false)
local ok, err = pcall(function()
  st:executeUpdate("INSERT INTO book (title, year) VALUES ('Lua Gems', 2008)")
  st:executeUpdate("INSERT INTO book (title, year) VALUES ('CLR via C#', 2020)")  -- UNIQUE fails
end)
conn:rollback()
assert(not ok and count() == 3)

-- The SQLException as a value: err.java is the exception object.
assert(err.java, "a Java exception is a table with the exception in err.java")
local Class = holm.class("java.lang.Class")
assert(Class:forName("java.sql.SQLException"):isInstance(err.java))
print("refused: error code " .. err.java:getErrorCode() .. ", " .. err.java:getMessage():match("^[^\n]*"))
assert(err.java:getErrorCode() == 19, err.java:getErrorCode())     -- SQLITE_CONSTRAINT
assert(tostring(err):find("UNIQUE constraint failed", 1, true))

-- A transaction that succeeds is committed.
st:executeUpdate("UPDATE book SET price = price * 0.9 WHERE year < 2015")
st:executeUpdate("INSERT INTO book (title, year, price) VALUES ('Lua Gems', 2008, 30)")
conn:commit()
conn:setAutoCommit(true)
assert(count() == 4)
local r = st:executeQuery("SELECT ROUND(SUM(price), 2) FROM book")
r:next()
local total = r:getDouble(1)
r:close()
assert(math.abs(total - (39.5 + 54.25 * 0.9 + 49.0 * 0.9 + 30)) < 0.01, total)
print(string.format("4 books, %.2f in all", total))

st:close()
conn:close()
assert(conn:isClosed())
print("jdbc: ok")
