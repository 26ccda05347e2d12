#!/usr/bin/env bash
# Builds the Debian package from the plain build folder (the quick start's
# build/, configured and built here when it is missing), checks what it holds, installs it, starts the installed program on
# a pseudo-terminal until the port's log says the port opened, stops it with
# SIGTERM, runs the installed kelvaro's commands on a pseudo-terminal without a
# display, and removes the package again. Installs and removes as root (sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "package check: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
helper=""
app=""
installed=""
cleanup() {
  if [ -n "$app" ]; then kill -KILL "$app" 2>/dev/null || true; fi
  if [ -n "$helper" ]; then kill "$helper" 2>/dev/null || true; fi
  if [ -n "$installed" ]; then $SUDO apt-get remove --purge -y -q kelvaro > /dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "== Debian package"
cmake -S . -B "$build" -G Ninja > /dev/null
cmake --build "$build"
rm -f "$build"/kelvaro_*.deb
(cd "$build" && cpack -G DEB > /dev/null)
debs=("$build"/kelvaro_*.deb)
deb=${debs[0]}
dpkg-deb -f "$deb" Package Version Section Depends
version=$(dpkg-deb -f "$deb" Version)
id=$(sed -n 's/^KELVARO_APP_ID:STRING=//p' "$build/CMakeCache.txt")

# What users get, and nothing from the build tree or the tests.
LC_ALL=C sort > "$tmp/expected" <<LIST
./usr/bin/Kelvaro32
./usr/bin/Kelvaro64
./usr/bin/kelvaro
./usr/lib/kelvaro/libKelvaro260.so.1
./usr/lib/kelvaro/libKelvaro260.so.1.0.0
./usr/lib/udev/rules.d/70-kelvaro-ft260.rules
./usr/share/applications/$id.desktop
./usr/share/bash-completion/completions/kelvaro
./usr/share/doc/kelvaro/copyright
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/kelvaro/Kelvaro Software – Kelvaro串口助手.html
./usr/share/man/man1/Kelvaro32.1.gz
./usr/share/man/man1/Kelvaro64.1.gz
./usr/share/man/man1/kelvaro.1.gz
./usr/share/metainfo/$id.metainfo.xml
LIST
dpkg-deb -c "$deb" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}//; s/ -> .*//' | LC_ALL=C sort > "$tmp/actual"
diff -u "$tmp/expected" "$tmp/actual" || fail "the package holds other files than these"

dpkg-deb -x "$deb" "$tmp/root"
desktop-file-validate "$tmp/root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/$id.metainfo.xml"
# Debian's machine-readable format: its header, then a paragraph for every file.
copyright=$tmp/root/usr/share/doc/kelvaro/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'Files: \*' "$copyright" || fail "the copyright file covers no files"

echo "== install"
installed=yes
$SUDO apt-get install -y -q "$deb" > /dev/null
[ "$(/usr/bin/Kelvaro64 --version)" = "Kelvaro64 $version" ] || fail "Kelvaro64 --version"
# Kelvaro32 starts only when it finds its library in the private folder.
[ "$(/usr/bin/Kelvaro32 --version)" = "Kelvaro32 $version" ] || fail "Kelvaro32 --version"

echo "== installed Kelvaro64 --open on a pseudo-terminal"
# Holds a raw pseudo-terminal open until stopped: prints the slave's name,
# appends what the programs write to the slave to $tmp/pty.in and writes what
# comes into the FIFO $tmp/pty.send to the slave's readers.
mkfifo "$tmp/pty.send"
python3 -c '
import os, pty, select, sys, tty
master, slave = pty.openpty()
tty.setraw(slave)
received = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND)
send = os.open(sys.argv[2], os.O_RDWR)
print(os.ttyname(slave), flush=True)
while True:
    ready, _, _ = select.select([master, send], [], [])
    if master in ready:
        os.write(received, os.read(master, 4096))
    if send in ready:
        os.write(master, os.read(send, 4096))
' "$tmp/pty.in" "$tmp/pty.send" > "$tmp/pty" &
helper=$!
for _ in $(seq 100); do
  [ -s "$tmp/pty" ] && break
  sleep 0.1
done
slave=$(head -n 1 "$tmp/pty")
[ -c "$slave" ] || fail "no pseudo-terminal"

mkdir -p "$tmp/data"
QT_QPA_PLATFORM=offscreen KELVARO_DATA_DIR="$tmp/data" KELVARO_EXTRA_PORTS="$slave" \
  /usr/bin/Kelvaro64 --open "$slave" --baud 57600 > "$tmp/app.log" 2>&1 &
app=$!
opened=""
for _ in $(seq 200); do
  if grep -qs "Was Opened\." "$tmp"/data/Logs/*.log; then
    opened=yes
    break
  fi
  kill -0 "$app" 2> /dev/null || break
  sleep 0.1
done
if [ -z "$opened" ]; then
  cat "$tmp/app.log" >&2
  fail "no \"Was Opened.\" line in $tmp/data/Logs within 20 s"
fi
grep -h "Was Opened\." "$tmp"/data/Logs/*.log

kill -TERM "$app"
for _ in $(seq 200); do
  kill -0 "$app" 2> /dev/null || break
  sleep 0.1
done
kill -0 "$app" 2> /dev/null && fail "Kelvaro64 still runs 20 s after SIGTERM"
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail "Kelvaro64 ended with status $status after SIGTERM"

echo "== installed kelvaro on a pseudo-terminal, without a display"
# As a new user runs it: no display, no data directory, the pseudo-terminal
# given as an extra port.
home=$tmp/home
mkdir -p "$home"
# env execs kelvaro, so that a background one's $! is kelvaro itself.
kv=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KELVARO_DATA_DIR -u XDG_DATA_HOME
  -u XDG_CONFIG_HOME HOME="$home" KELVARO_EXTRA_PORTS="$slave" /usr/bin/kelvaro)
# Waits until process $1 has the pseudo-terminal open.
wait_open() {
  local fd
  for _ in $(seq 200); do
    for fd in /proc/"$1"/fd/*; do
      [ "$(readlink "$fd" 2> /dev/null)" = "$slave" ] && return 0
    done
    kill -0 "$1" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits until file $1 holds a line matching the extended expression $2.
wait_line() {
  for _ in $(seq 200); do
    grep -qsE -- "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Stops process $1 with SIGTERM and fails unless it ends with status 0.
stop_ok() {
  local status=0
  kill -TERM "$1"
  for _ in $(seq 100); do
    kill -0 "$1" 2> /dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2> /dev/null && fail "$2 still runs 10 s after SIGTERM"
  wait "$1" || status=$?
  app=""
  [ "$status" -eq 0 ] || fail "$2 ended with status $status after SIGTERM"
}

[ "$("${kv[@]}" --version)" = "kelvaro $version" ] || fail "kelvaro --version: $("${kv[@]}" --version 2>&1)"
"${kv[@]}" --help > /dev/null || fail "kelvaro --help"

"${kv[@]}" list > "$tmp/list" || fail "kelvaro list"
cat "$tmp/list"
cut -f1 "$tmp/list" | grep -qxF "$slave" || fail "kelvaro list does not show $slave"
"${kv[@]}" list --json > "$tmp/list.json" || fail "kelvaro list --json"
python3 -c '
import json, sys
ports = json.load(open(sys.argv[1]))
sys.exit(0 if any(p["path"] == sys.argv[2] and p["kind"] == "extra" for p in ports) else 1)
' "$tmp/list.json" "$slave" || fail "kelvaro list --json does not show $slave as an extra port"

: > "$tmp/pty.in"
"${kv[@]}" send "$slave" 'ping\r\n' || fail "kelvaro send TEXT"
"${kv[@]}" send "$slave" --hex "4B 56 0D 0A" || fail "kelvaro send --hex"
for _ in $(seq 100); do
  [ "$(cat "$tmp/pty.in")" = $'ping\r\nKV\r' ] && break
  sleep 0.1
done
[ "$(od -An -c "$tmp/pty.in" | tr -s ' ')" = " p i n g \r \n K V \r \n" ] ||
  fail "kelvaro send: the pseudo-terminal got: $(od -An -c "$tmp/pty.in")"
echo "send: the bytes arrived"

"${kv[@]}" monitor "$slave" --baud 115200 > "$tmp/monitor.out" 2> "$tmp/monitor.err" &
app=$!
wait_open "$app" || fail "kelvaro monitor did not open $slave: $(cat "$tmp/monitor.err")"
printf 'hello from the board\r\n' > "$tmp/pty.send"
wait_line "$tmp/monitor.out" '^hello from the board' ||
  fail "kelvaro monitor shows no line in 20 s: $(cat "$tmp/monitor.out" "$tmp/monitor.err")"
stop_ok "$app" "kelvaro monitor"
echo "monitor: $(head -n 1 "$tmp/monitor.out")"

"${kv[@]}" log "$slave" --stamp ms --out "$tmp/board.log" 2> "$tmp/log.err" &
app=$!
wait_open "$app" || fail "kelvaro log did not open $slave: $(cat "$tmp/log.err")"
printf 'boot ok\r\n' > "$tmp/pty.send"
wait_line "$tmp/board.log" '^\([0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\) boot ok' ||
  fail "kelvaro log wrote no stamped line in 20 s: $(cat "$tmp/log.err"; cat "$tmp/board.log")"
stop_ok "$app" "kelvaro log"
echo "log: $(head -n 1 "$tmp/board.log")"

status=0
"${kv[@]}" monitor "$tmp/no-such-device" 2> /dev/null || status=$?
[ "$status" -eq 3 ] || fail "kelvaro monitor of a missing device: status $status, not 3"
status=0
"${kv[@]}" monitor "$slave" --parity sometimes 2> /dev/null || status=$?
[ "$status" -eq 2 ] || fail "kelvaro with a bad option value: status $status, not 2"
# It reads the window's settings at most, and writes no file of its own.
[ -z "$(find "$home" -type f -print -quit)" ] ||
  fail "kelvaro wrote into the home folder: $(find "$home" -type f)"

zcat /usr/share/man/man1/kelvaro.1.gz | head -n 1 | grep -q '^\.TH KELVARO 1 ' ||
  fail "the manual page of kelvaro is not installed"
PATH=/usr/bin:$PATH KELVARO_EXTRA_PORTS=$slave scripts/completion-check.sh /usr/share/bash-completion/completions/kelvaro ||
  fail "the installed bash completion"

echo "== remove"
$SUDO apt-get remove --purge -y -q kelvaro > /dev/null
installed=""
[ ! -e /usr/bin/Kelvaro64 ] || fail "Kelvaro64 is still installed"
echo "package check passed: $(basename "$deb")"
