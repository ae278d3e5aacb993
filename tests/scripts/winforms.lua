-- The Windows Forms example driven end to end under an X server: events
-- from the script's own calls and from real input (xdotool) run the
-- example's Lua functions while the script waits, a screenshot shows the
-- button drawn, and holm.run() returns once the form is closed.
-- Usage: holm winforms.lua <examples/winforms.lua> <screenshot file>
local example, shot = arg[1], arg[2]
assert(example and shot, "usage: holm winforms.lua <winforms example> <screenshot file>")
local ui = assert(loadfile(example))("--no-run")
local form, field, button, label = ui.form, ui.field, ui.button, ui.label
assert(form.Visible, "the form is shown")

local function waitFor(what, cond, seconds)
  local deadline = holm.clock() + (seconds or 10)
  while not cond() do
    assert(holm.clock() < deadline, "timed out waiting for " .. what)
    holm.sleep(0.02)
  end
end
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
sh("xwd -root -silent -out '" .. shot .. "'")
local f = assert(io.open(shot, "rb"))
local data = f:read("a")
f:close()
local headerSize, _, _, depth, width, height, _, byteOrder, _, _, _, bpp, bytesPerLine, _, redMask, greenMask,
  blueMask, _, _, ncolors = string.unpack(">" .. ("I4"):rep(20), data)
assert(bpp == 32 and depth == 24, "a 24-bit screen")
local base = headerSize + ncolors * 12
local order = byteOrder == 0 and "<I4" or ">I4"
local function pixel(x, y)
  local v = string.unpack(order, data, base + y * bytesPerLine + x * 4 + 1)
  return (v & redMask) >> 16, (v & greenMask) >> 8, v & blueMask
end
local p = button:PointToScreen(origin)
local colours, dark = {}, 0
for y = p.Y, p.Y + button.Height - 1 do
  for x = p.X, p.X + button.Width - 1 do
    local r, g, b = pixel(x, y)
    colours[r << 16 | g << 8 | b] = true
    if r + g + b < 200 then dark = dark + 1 end
  end
end
local distinct = 0
for _ in pairs(colours) do distinct = distinct + 1 end
assert(width >= p.X + button.Width and height >= p.Y + button.Height, "the button is on the screen")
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

-- Closing the form ends holm.run().
form:Close()
local started = holm.clock()
holm.run()
assert(holm.clock() - started < 5, "holm.run returned once the form closed")
print("winforms: ok")
