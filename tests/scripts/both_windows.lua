-- A Swing window and a Windows Forms window open at once: both take events
-- while the script waits, and holm.run() returns when both are closed.
assert(holm.load("sorrel")); assert(holm.load("sedge"))
local frame = holm.new("javax.swing.JFrame", "Holm both: Swing")
local jbutton = holm.new("javax.swing.JButton", "Java")
frame:getContentPane():add(jbutton)
frame:setSize(200, 100)
frame:setDefaultCloseOperation(2)
local form = holm.new("System.Windows.Forms.Form")
form.Text = "Holm both: Forms"
local nbutton = holm.new("System.Windows.Forms.Button")
nbutton.Text = ".NET"
form.Controls:Add(nbutton)
local java, dotnet = 0, 0
jbutton.actionPerformed = function() java = java + 1 end
nbutton.Click = function() dotnet = dotnet + 1 end
frame:setVisible(true)
form:Show()
holm.sleep(0.5)
jbutton:doClick(); nbutton:PerformClick()
assert(java == 1 and dotnet == 1, java .. " " .. dotnet)
-- Both close while holm.run() waits: the Java one from a Java thread, the
-- form from a .NET timer on the script's thread.
local timer = holm.new("System.Windows.Forms.Timer")
timer.Interval = 300
timer.Tick = function() timer:Stop(); form:Close() end
timer:Start()
local closer = holm.new("java.lang.Thread", function() holm.sleep(0.6); frame:dispose() end)
closer:start()
local started = holm.clock()
holm.run()
assert(not form.Visible and not frame:isShowing(), "both windows closed")
assert(holm.clock() - started < 10)
print("both windows: ok")
