#!/usr/bin/env bash
# Builds the Debian package from the plain build folder (the quick start's
# build/, configured and built here when it is missing), checks what it holds, installs it, starts the installed program on
# a pseudo-terminal until the port's log says the port opened, stops it with
# SIGTERM and removes the package again. Installs and removes as root (sudo).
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
./usr/lib/kelvaro/libKelvaro260.so.1
./usr/lib/kelvaro/libKelvaro260.so.1.0.0
./usr/lib/udev/rules.d/70-kelvaro-ft260.rules
./usr/share/applications/$id.desktop
./usr/share/doc/kelvaro/copyright
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/kelvaro/Kelvaro Software – Kelvaro串口助手.html
./usr/share/man/man1/Kelvaro32.1.gz
./usr/share/man/man1/Kelvaro64.1.gz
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
# Holds the master side open and drains it until stopped.
python3 -c '
import os, pty
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
while os.read(master, 4096):
    pass
' > "$tmp/pty" &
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

echo "== remove"
$SUDO apt-get remove --purge -y -q kelvaro > /dev/null
installed=""
[ ! -e /usr/bin/Kelvaro64 ] || fail "Kelvaro64 is still installed"
echo "package check passed: $(basename "$deb")"
