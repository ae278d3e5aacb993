-- A Windows Forms window whose events run Lua functions: type a name, press
-- Greet. Run it with a display:   holm examples/winforms.lua
-- or without one:                 xvfb-run -a holm examples/winforms.lua
-- holm.run() keeps the window responsive (its messages are handled on the
-- script's thread, which made it) and returns when the window is closed.
--
-- Events: a Lua function assigned to a control under the event's name runs
-- when .NET raises it, with no arguments (the event's sender and arguments
-- are not passed). Here: Click, TextChanged, MouseMove, FormClosed.
holm.load("sedge")

local ui = { greetings = 0, changes = 0, moves = 0 }

local form = holm.new("System.Windows.Forms.Form")
form.Text = "Holm Windows Forms example"
form.Width = 420
form.Height = 160

local field = holm.new("System.Windows.Forms.TextBox")
field.Left, field.Top, field.Width = 12, 12, 180
local button = holm.new("System.Windows.Forms.Button")
button.Text = "Greet"
button.Left, button.Top, button.Width, button.Height = 204, 10, 90, 28
local label = holm.new("System.Windows.Forms.Label")
label.Text = "Type a name and press Greet."
label.Left, label.Top, label.Width = 12, 56, 380

local controls = form.Controls
controls:Add(field)
controls:Add(button)
controls:Add(label)

local function greet()
  local name = field.Text
  if name == "" then name = "stranger" end
  ui.greetings = ui.greetings + 1
  label.Text = "Hello, " .. name .. "!"
end
button.Click = greet
field.TextChanged = function() ui.changes = ui.changes + 1 end
button.MouseMove = function() ui.moves = ui.moves + 1 end
form.FormClosed = function() print(("closed after %d greeting(s)"):format(ui.greetings)) end

form:Show()
ui.form, ui.field, ui.button, ui.label = form, field, button, label

-- Loaded by a test with "--no-run": hand the window over instead of waiting.
if (...) == "--no-run" then return ui end
holm.run()
