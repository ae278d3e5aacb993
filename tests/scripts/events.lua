-- Many events from Swing's event thread while the script keeps calling Java:
-- every event runs its Lua function exactly once, between the script's own
-- steps, and the functions may make and drop Java objects themselves.
-- Usage: holm events.lua <test classes directory> [count]
local classes, count = arg[1], tonumber(arg[2] or "20000")
holm.load("sorrel", { classpath = classes })
local panel = holm.new("javax.swing.JPanel")
local list = holm.new("java.util.ArrayList")
local seen, delivered, inScript, overlap = {}, 0, false, false
panel.mouseMoved = function(self, x, y)
  if inScript then overlap = true end
  assert(y == 7, "second int")
  seen[x] = (seen[x] or 0) + 1
  delivered = delivered + 1
  if x % 100 == 0 then                     -- objects made and dropped on the event thread
    local sb = holm.new("java.lang.StringBuilder", "x")
    sb:append(x)
    assert(sb:toString() == "x" .. x)
  end
end
holm.class("EventPump"):moves(panel, count)
local deadline = holm.clock() + 300
local calls = 0
while delivered < count do
  inScript = true
  local t = {}                             -- script work between calls, garbage included
  for i = 1, 8 do t[i] = i end
  inScript = false
  list:add(calls)                          -- a bridge call: events may run meanwhile
  if #t == 8 then list:clear() end
  calls = calls + 1
  assert(holm.clock() < deadline, "timed out after " .. delivered .. " events")
end
assert(not overlap, "an event ran while script code ran")
for x = 0, count - 1 do assert(seen[x] == 1, "event " .. x .. " seen " .. tostring(seen[x])) end
collectgarbage()
print(("events: %d delivered once each during %d calls"):format(delivered, calls))
