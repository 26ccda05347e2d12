-- Logs in to a board's console: wakes it, answers the login and password
-- prompts, and checks that a shell prompt comes.
--
--   kelvaro run examples/login.lua --port /dev/ttyUSB0 -- root secret
--
-- Exit status: 0 logged in, 1 login refused, 2 a prompt did not come.
local user = arg[1] or "root"
local password = arg[2] or ""

send_line("") -- a console prints its prompt again on an empty line
if not expect("login:", 10000) then
  log("no login prompt")
  exit(2)
end
send_line(user)
if not expect("Password:", 5000) then
  log("no password prompt")
  exit(2)
end
send_line(password)
local i = expect({ "# ", "$ ", "Login incorrect" }, 5000)
if i == nil then
  log("no shell prompt")
  exit(2)
elseif i == 3 then
  log("login refused")
  exit(1)
end
log("logged in as " .. user)
