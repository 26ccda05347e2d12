-- Runs a table of AT commands and checks each answer: the answer wanted
-- (text, or a regular expression as {re = "..."}), then the final OK.
--
--   kelvaro run examples/at-commands.lua --port /dev/ttyUSB2 --eol cr
--
-- Exit status: 0 when every command answered as wanted, else 1.
local commands = {
  { "AT" },
  { "ATI", "Kelvaro Modem" },
  { "AT+CSQ", { re = "\\+CSQ: (\\d+),(\\d+)" } },
  { "AT+CPIN?", "+CPIN: READY" },
}

local failed = 0
for _, c in ipairs(commands) do
  local command, wanted = c[1], c[2]
  send_line(command)
  local ok, detail = true, ""
  if wanted then
    local i, match, a, b = expect({ wanted, "ERROR" }, 2000)
    ok = i == 1
    detail = i == nil and "no answer" or match
    if ok and a then
      detail = detail .. " (" .. a .. ", " .. b .. ")"
    end
  end
  if ok then
    local i = expect({ "OK", "ERROR" }, 2000)
    ok = i == 1
    if not ok then
      detail = i == nil and "no OK" or "ERROR"
    end
  end
  if not ok then
    failed = failed + 1
  end
  log(string.format("%-10s %s %s", command, ok and "ok    " or "FAILED", detail))
end
exit(failed == 0 and 0 or 1)
