-- Resets a board through DTR and waits for its boot banner; for a CI job
-- that flashes a board and must fail unless it comes up.
--
--   kelvaro run examples/reset-and-wait.lua --port /dev/ttyUSB0 -- "ready" 10000
--
-- Arguments: the banner (text), the time to wait for it in ms, and
-- optionally a command that resets the board from its console ("reboot"),
-- sent after the DTR pulse. Boards with an auto-reset circuit reset on the
-- DTR pulse alone; the pulse's polarity and length may need to change for
-- yours. A pseudo-terminal has no DTR line: the CI test's device boots on
-- the reset command instead, and dtr() failing is only noted.
--
-- Exit status: 0 the banner came, 1 it did not.
local banner = arg[1] or "ready"
local timeout = tonumber(arg[2]) or 10000
local command = arg[3]

local ok, why = pcall(function()
  dtr(false)
  sleep(100)
  dtr(true)
end)
if not ok then
  log("no DTR on this port: " .. tostring(why))
end
if command then
  send_line(command)
end
if not expect(banner, timeout) then
  log("no banner \"" .. banner .. "\" within " .. timeout .. " ms")
  exit(1)
end
log("the board is up")
