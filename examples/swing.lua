-- A Swing window whose events run Lua functions: type a name, press Greet.
-- Run it with a display:   holm examples/swing.lua
-- or without one:          xvfb-run -a holm examples/swing.lua
-- The window closes with its close button; holm.run() returns when the last
-- Java window has closed.
--
-- Event methods are Lua functions assigned to an object under the event's
-- name. They run on the Java thread that raises the event (Swing's event
-- thread, or the script's own thread for events its calls cause), one at a
-- time with the script: while the script waits in holm.run(), holm.sleep() or
-- a Java call, events run; while script code runs, they wait.
holm.load("sorrel")

local ui = { greetings = 0, keys = 0, clicks = {} }

local frame = holm.new("javax.swing.JFrame", "Holm Swing example")
local panel = holm.new("javax.swing.JPanel")
local field = holm.new("javax.swing.JTextField", 14)
local button = holm.new("javax.swing.JButton", "Greet")
local label = holm.new("javax.swing.JLabel", "Type a name and press Greet.")
panel:add(holm.new("javax.swing.JLabel", "Name:"))
panel:add(field)
panel:add(button)
panel:add(label)
frame:getContentPane():add(panel)
frame:setDefaultCloseOperation(2)         -- WindowConstants.DISPOSE_ON_CLOSE
frame:setSize(420, 120)
frame:setLocation(40, 40)

-- actionPerformed: no arguments. Pressing Enter in the field does the same.
local function greet()
  local name = field:getText()
  if name == "" then name = "stranger" end
  ui.greetings = ui.greetings + 1
  label:setText("Hello, " .. name .. "!")
end
button.actionPerformed = greet
field.actionPerformed = greet

-- Mouse events carry x and y in the component; key events the key code
-- (keyTyped: the character) and the modifiers.
button.mouseClicked = function(self, x, y)
  ui.clicks[#ui.clicks + 1] = { x, y }
end
field.keyTyped = function(self, char, modifiers)
  ui.keys = ui.keys + 1
end
-- Document events: the offset and length of the change.
field.insertUpdate = function(self, offset, length)
  ui.inserted = (ui.inserted or 0) + length
end
frame.windowClosing = function(self)
  print(("closing after %d greeting(s)"):format(ui.greetings))
end

frame:setVisible(true)
ui.frame, ui.panel, ui.field, ui.button, ui.label = frame, panel, field, button, label

-- Loaded by a test with "--no-run": hand the window over instead of waiting.
if (...) == "--no-run" then return ui end
holm.run()
