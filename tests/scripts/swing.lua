-- The Swing example driven end to end under an X server: events from the
-- script's own calls and from real input (java.awt.Robot) run the example's
-- Lua functions, a screenshot shows the button drawn, errors in event
-- functions are survived, released objects get no events, and holm.run()
-- returns once the window is gone.
-- Usage: holm swing.lua <examples/swing.lua> <screenshot file>
local example, shot = arg[1], arg[2]
assert(example and shot, "usage: holm swing.lua <swing example> <screenshot file>")
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")
local waitFor = testlib.waitFor
local ui = assert(loadfile(example))("--no-run")
local frame, field, button, label = ui.frame, ui.field, ui.button, ui.label
assert(frame:isShowing(), "the window is on screen")

-- Events the script's own calls cause run at once, on the script's thread.
field:setText("Ada")
assert(ui.inserted == 3, "insertUpdate gave the length")
button:doClick()
assert(ui.greetings == 1 and label:getText() == "Hello, Ada!", label:getText())

-- Real input arrives on the event thread while the script waits.
local robot = holm.new("java.awt.Robot")
robot:setAutoDelay(30)
local BUTTON1 = 1024                     -- InputEvent.BUTTON1_DOWN_MASK
local function clickOn(c)
  local p = c:getLocationOnScreen()
  robot:mouseMove(p.x + c:getWidth() // 2, p.y + c:getHeight() // 2)
  robot:mousePress(BUTTON1)
  robot:mouseRelease(BUTTON1)
  robot:waitForIdle()                    -- the event thread runs Lua meanwhile
end
clickOn(field)
waitFor("the field's focus", function() return field:isFocusOwner() end)
field:setCaretPosition(3)
for _, key in ipairs({ 66, 79 }) do      -- VK_B, VK_O
  robot:keyPress(key)
  robot:keyRelease(key)
end
robot:waitForIdle()
waitFor("two typed keys", function() return ui.keys == 2 end)
assert(field:getText() == "Adabo", field:getText())
clickOn(button)
waitFor("the click's action", function() return ui.greetings == 2 end)
assert(label:getText() == "Hello, Adabo!", label:getText())
local click = ui.clicks[#ui.clicks]
assert(click and click[1] >= 0 and click[1] < button:getWidth() and click[2] >= 0 and click[2] < button:getHeight(),
  "mouseClicked gave x and y inside the button")

-- A Lua function as an ActionListener: clicks from the event thread run it
-- (serialised with the script), and the same function removes it again.
local heard = 0
local function onAction(event) heard = heard + 1; assert(event:getSource() == button) end
button:addActionListener(onAction)
clickOn(button)
waitFor("the Lua ActionListener", function() return heard == 1 end)
button:doClick()
assert(heard == 2, "doClick runs the Lua listener on the script's thread")
button:removeActionListener(onAction)
button:doClick()
assert(heard == 2, "the listener is gone")

-- The screenshot: the button is drawn (an XWD dump of the whole screen).
local p = button:getLocationOnScreen()
local distinct, dark = testlib.screenshot(shot).drawn(p.x, p.y, button:getWidth(), button:getHeight())
assert(distinct >= 4 and dark >= 20, ("the button is drawn (%d colours, %d dark pixels)"):format(distinct, dark))

-- An error in an event function: the script's own call gets it back; from the
-- event thread it is reported and the bridge goes on.
button.actionPerformed = function() error("boom") end
local ok, err = pcall(button.doClick, button)
assert(not ok and tostring(err):find("boom"), tostring(err))
clickOn(button)
holm.sleep(0.2)
local greeted = 0
button.actionPerformed = function() greeted = greeted + 1 end
button:doClick()
assert(greeted == 1)

-- A released object's events are dropped: a new record for the same button
-- (from the panel) gets the events, the collected one runs nothing.
local n = ui.panel:getComponentCount()
local extra = holm.new("javax.swing.JButton", "Extra")
ui.panel:add(extra)
local stale = 0
extra.actionPerformed = function() stale = stale + 1 end
extra = nil
collectgarbage(); collectgarbage()
local again = ui.panel:getComponent(n)
local fresh = 0
again.actionPerformed = function() fresh = fresh + 1 end
again:doClick()
assert(stale == 0 and fresh == 1, ("stale %d fresh %d"):format(stale, fresh))

-- A Swing timer (not a component: its listener methods are found by name)
-- ends holm.run() from its event with holm.exit() while the window shows.
local ticks = 0
local timer = holm.new("javax.swing.Timer", 20, nil)
timer.actionPerformed = function()
  ticks = ticks + 1
  if ticks == 3 then holm.exit() end
end
timer:start()
holm.run()
timer:stop()
assert(ticks >= 3 and frame:isShowing(), "holm.exit() from an event ends holm.run()")

-- Closing the window ends holm.run(); windowClosed follows on the event thread.
local closed = false
frame.windowClosed = function() closed = true end
frame:dispose()
holm.run()
assert(not frame:isShowing())
waitFor("windowClosed", function() return closed end)
print("swing: ok")
