-- The Windows Forms example driven end to end under an X server: events
-- from the script's own calls and from real input (xdotool) run the
-- example's Lua functions while the script waits, a screenshot shows the
-- button drawn, and holm.run() returns once the form is closed.
-- Usage: holm winforms.lua <examples/winforms.lua> <screenshot file>
local example, shot = arg[1], arg[2]
assert(example and shot, "usage: holm winforms.lua <winforms example> <screenshot file>")
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local testlib = require("testlib")
local waitFor = testlib.waitFor
local ui = assert(loadfile(example))("--no-run")
local form, field, button, label = ui.form, ui.field, ui.button, ui.label
assert(form.Visible, "the form is shown")

local function sh(command) assert(os.execute(command), command) end

-- Events the script's own calls cause run at once, on the script's thread.
field.Text = "Ada"
assert(ui.changes == 1, "TextChanged ran")
button:PerformClick()
assert(ui.greetings == 1 and label.Text == "Hello, Ada!", label.Text)

-- Real input: the X server queues it; the form handles it while the script
-- waits (holm.sleep and holm.run keep the form's messages going).
waitFor("the form on screen", function() return form.Visible and form.Handle ~= nil end)
holm.sleep(0.5)
local origin = holm.new("System.Drawing.Point", 0, 0)
local function centre(c)
  local p = c:PointToScreen(origin)
  return p.X + c.Width // 2, p.Y + c.Height // 2
end
local fx, fy = centre(field)
sh(("xdotool mousemove %d %d click 1"):format(fx, fy))
waitFor("the field's focus", function() return field.Focused end)
sh("xdotool key End type bo")
waitFor("two typed keys", function() return field.Text == "Adabo" end)
local bx, by = centre(button)
sh(("xdotool mousemove %d %d"):format(bx - 5, by))
sh(("xdotool mousemove %d %d click 1"):format(bx, by))
waitFor("the click", function() return ui.greetings == 2 end)
assert(label.Text == "Hello, Adabo!", label.Text)
assert(ui.moves > 0, "MouseMove ran")

-- The screenshot: the button is drawn (an XWD dump of the whole screen).
holm.sleep(0.3)
local p = button:PointToScreen(origin)
local distinct, dark = testlib.screenshot(shot).drawn(p.X, p.Y, button.Width, button.Height)
assert(distinct >= 3 and dark >= 10, ("the button is drawn (%d colours, %d dark pixels)"):format(distinct, dark))

-- An error in an event function comes back to the script's own call; the
-- bridge goes on.
button.Click = function() error("boom") end
local ok, err = pcall(button.PerformClick, button)
assert(not ok and tostring(err):find("boom"), tostring(err))
local greeted = 0
button.Click = function() greeted = greeted + 1 end
button:PerformClick()
assert(greeted >= 1, "the new Click function runs")

-- A Lua function where Control.Invoke and BeginInvoke take any Delegate:
-- a Func of its parameters, whose result comes back; a delegate made with
-- holm.new goes as it is.
assert(form:Invoke(function() return 7 end) == 7)
local invoked = 0
local pending = form:BeginInvoke(function() invoked = invoked + 1 end)
waitFor("the function BeginInvoke queued", function() return invoked == 1 end)
form:EndInvoke(pending)
form:Invoke(holm.new("System.Windows.Forms.MethodInvoker", function() invoked = invoked + 10 end))
assert(invoked == 11, invoked)

-- Closing the form ends holm.run().
form:Close()
local started = holm.clock()
holm.run()
assert(holm.clock() - started < 5, "holm.run returned once the form closed")
print("winforms: ok")
