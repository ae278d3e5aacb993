-- Java overloads as the Java compiler chooses them: one line per case with
-- what was chosen (or the refusal), so that runs in fresh processes can be
-- compared; fails on the first case that differs from what Java would do.
-- Usage: holm overloads.lua <classes dir> [quiet]
local classes = assert(arg[1], "usage: holm overloads.lua <classes dir>")
assert(holm.load("sorrel", { classpath = classes }))
local P = holm.class("Phases")
local b1, b2 = holm.new("Phases$B"), holm.new("Phases$B")
local failed = 0
local cases = {
  -- widening before boxing, boxing before variable arity
  { "widen", { 5 }, "long" },
  { "box", { 5 }, "Object" },
  { "fixed", { 1, 2 }, "int, int" },
  { "fixed", { 1, 2, 3 }, "int..." },
  -- the most specific among variable-arity methods
  { "spread", { "a", "b" }, "String..." },
  { "spread", { "a", 1 }, "Object..." },
  { "objects", { b1, b2 }, "B..." },
  { "objects", { { b1, b2 } }, "B..." },
  -- a primitive over its box; the bridge's narrowing when nothing else applies
  { "prim", { 7 }, "int" },
  { "narrow", { 7 }, "short" },
  { "single", { "x" }, "char x" },
  { "single", { "xy" }, nil, "cannot pass a string of 2 characters as char" },
  -- a function: the interface whose method gives a result
  { "task", { function() return 1 end }, "Callable" },
  -- a function is the lambda of the interface whose method takes as many
  -- parameters as it declares (a vararg one any number); for no such
  -- interface an interface of one method still takes it before a proxy of
  -- an interface of several (Collection)
  { "arity", { function() end }, "Supplier" },
  { "arity", { function(x) end }, "Function" },
  { "arity", { function(x, y) end }, "BiFunction" },
  { "arity", { function(...) end }, nil, "ambiguous" },
  { "lone", { function(x, y) end }, "Consumer" },
  -- nil for a variable-arity array is a null array, as Java's m(null)
  { "vnull", { nil, n = 1 }, "null array" },
  { "vnull2", { "s", nil, n = 2 }, "null array" },
  -- tables by their elements
  { "arrays", { { 1, 2 } }, "int[]" },
  { "arrays", { { 1 << 40, 2 } }, "long[]" },
  { "arrays", { { 1.5, 2 } }, "double[]" },
  { "arrays", { { "a" } }, "Object[]" },
  -- no single most specific: refused, naming the candidates
  { "crossed", { "a", "b" }, nil,
    "ambiguous: crossed%(java.lang.Object, java.lang.String%), crossed%(java.lang.String, java.lang.Object%) fit alike" },
  { "nothing", { nil, n = 1 }, nil, "ambiguous: nothing%(java.lang.Integer%), nothing%(java.lang.String%)" },
  { "serial", { "s" }, nil, "ambiguous" },
  { "crossed", { "a", 1 }, "String, Object" },
}
for _, c in ipairs(cases) do
  local name, args, want, refused = c[1], c[2], c[3], c[4]
  local n = args.n or #args
  local ok, got = pcall(function() return P[name](P, table.unpack(args, 1, n)) end)
  local line = ("%s(%d) -> %s"):format(name, n, ok and tostring(got) or "refused")
  if arg[2] ~= "quiet" then print(line) end
  if ok and got ~= want or not ok and not (refused and tostring(got):find(refused)) then
    failed = failed + 1
    io.stderr:write(("FAIL %s: %s\n"):format(line, ok and ("expected " .. tostring(want)) or tostring(got)))
  end
end
-- The peer's static calls (for Java code) choose a function's interface by
-- its parameters too.
local LBridge = holm.class("LBridge")
for _, c in ipairs({ { function(f) end, "Function" }, { function(d, name) end, "BiFunction" } }) do
  local ok, got = pcall(LBridge.callStatic, LBridge, "Phases", "arity", c[1])
  if not ok or got ~= c[2] then
    failed = failed + 1
    io.stderr:write(("FAIL LBridge.callStatic arity: %s, expected %s\n"):format(tostring(got), c[2]))
  end
end
-- Constructors by the same rules.
local ok, err = pcall(holm.new, "Phases", "a", "b")
if ok or not tostring(err):find("ambiguous") then
  failed = failed + 1
  io.stderr:write("FAIL new Phases(\"a\", \"b\"): " .. tostring(err) .. "\n")
end
assert(failed == 0, failed .. " overload cases failed")
