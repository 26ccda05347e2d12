#!/usr/bin/env bash
# Checks kelvaro's bash completion: sources it in this bash, completes a table
# of command lines as bash would at the cursor, and compares COMPREPLY.
#   scripts/completion-check.sh [COMPLETION_FILE]   (default: packaging/kelvaro.bash-completion)
# Port names come from the `kelvaro` found in PATH (the build's:
# PATH=build/src/app:$PATH); a network port is added to KELVARO_EXTRA_PORTS
# here, and every port `kelvaro list` shows must be offered.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
file=${1:-$here/packaging/kelvaro.bash-completion}

command -v kelvaro > /dev/null || {
  echo "completion check: no kelvaro in PATH" >&2
  exit 1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data" "$tmp/logs"
touch "$tmp/logs/night.log" "$tmp/logs/nightly.txt"
export KELVARO_DATA_DIR=$tmp/data
net=rfc2217://127.0.0.1:40017
export KELVARO_EXTRA_PORTS=${KELVARO_EXTRA_PORTS:+$KELVARO_EXTRA_PORTS:}$net

# shellcheck source=/dev/null
source "$file"
complete -p kelvaro > /dev/null

failed=0
# Completes LINE (the cursor at its end) and prints COMPREPLY sorted, one a line.
complete_at_end() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  read -ra COMP_WORDS <<< "$1"
  COMP_CWORD=${#COMP_WORDS[@]}
  [[ $1 == *' ' ]] || COMP_CWORD=$((COMP_CWORD - 1))
  COMPREPLY=()
  _kelvaro kelvaro "${COMP_WORDS[COMP_CWORD]:-}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u; fi
}
# expect LINE WORD...: the completions are exactly these words.
expect() {
  local line=$1
  shift
  local got want
  got=$(complete_at_end "$line")
  want=$(if (($#)); then printf '%s\n' "$@" | LC_ALL=C sort -u; fi)
  if [[ $got != "$want" ]]; then
    printf 'completion check: "%s"\n  want: %s\n  got:  %s\n' "$line" "${want//$'\n'/ }" \
      "${got//$'\n'/ }" >&2
    failed=1
  fi
}
# offers LINE WORD...: the completions hold at least these words.
offers() {
  local line=$1 w got
  shift
  got=$(complete_at_end "$line")
  for w in "$@"; do
    if ! grep -qxF -- "$w" <<< "$got"; then
      printf 'completion check: "%s" does not offer %s; got: %s\n' "$line" "$w" \
        "${got//$'\n'/ }" >&2
      failed=1
    fi
  done
}

offers "kelvaro " list monitor log send run --help --version --data-dir
expect "kelvaro mo" monitor
expect "kelvaro l" list log
expect "kelvaro list -" --json --help

# Ports: each one `kelvaro list` shows, and device paths.
mapfile -t listed < <(kelvaro list | cut -f1)
grep -qxF "$net" < <(printf '%s\n' "${listed[@]}") || {
  echo "completion check: kelvaro list does not show $net" >&2
  exit 1
}
for cmd in monitor log send; do
  offers "kelvaro $cmd " "${listed[@]}"
done
offers "kelvaro monitor /dev/tt" /dev/tty
# bash breaks words at ':', so only what follows the last one comes back.
expect "kelvaro monitor ${net%:*}:400" "${net##*:}"
expect "kelvaro --data-dir $tmp/data send rfc2217" "$net"

# Options of each command, and none of another's.
expect "kelvaro monitor /dev/ttyS0 --s" --stamp --stop-bits
expect "kelvaro log /dev/ttyS0 --r" --rotate --reopen
expect "kelvaro send /dev/ttyS0 --w" --wait-ms
expect "kelvaro send /dev/ttyS0 --c" --crc
expect "kelvaro send /dev/ttyS0 --st" --stamp --stop-bits
expect "kelvaro send /dev/ttyS0 --r"
expect "kelvaro monitor /dev/ttyS0 --o"
expect "kelvaro monitor $net --baud 115200 --f" --flow
offers "kelvaro log /dev/ttyS0 " --out --keep --baud --parity --data-bits --hex --help
expect "kelvaro send /dev/ttyS0 'reset\\r' --fi" --file
expect "kelvaro run $tmp/logs/night.log --e" --eol
expect "kelvaro run $tmp/logs/night.log --eol " cr lf crlf
expect "kelvaro run $tmp/logs/night.log --s" --show --stop-bits
offers "kelvaro run $tmp/logs/night.log --port " "${listed[@]}"
expect "kelvaro run $tmp/logs/nig" "$tmp/logs/night.log" "$tmp/logs/nightly.txt"

# Option values.
expect "kelvaro monitor /dev/ttyS0 --parity " none odd even mark space
expect "kelvaro monitor /dev/ttyS0 --parity m" mark
expect "kelvaro log /dev/ttyS0 --stop-bits " 1 1.5 2
expect "kelvaro log /dev/ttyS0 --flow " none rtscts xonxoff
expect "kelvaro log /dev/ttyS0 --data-bits " 5 6 7 8
expect "kelvaro monitor /dev/ttyS0 --stamp " none time ms
expect "kelvaro monitor /dev/ttyS0 --hex " 16 32
expect "kelvaro send /dev/ttyS0 --hex "
expect "kelvaro log /dev/ttyS0 --rotate h" hourly
offers "kelvaro log /dev/ttyS0 --rotate " hourly daily
offers "kelvaro monitor /dev/ttyS0 --baud 11" 115200
expect "kelvaro send /dev/ttyS0 --packet 1" 101 10 11 13
expect "kelvaro send /dev/ttyS0 --wait-ms 500 --hex-rows " 16 32
# --option=value: bash puts back what follows the '='.
expect "kelvaro monitor /dev/ttyS0 --parity=e" even
expect "kelvaro log /dev/ttyS0 --rotate=d" daily

# Files for --out, --log and --file; folders for --data-dir.
expect "kelvaro log /dev/ttyS0 --out $tmp/logs/nig" "$tmp/logs/night.log" "$tmp/logs/nightly.txt"
expect "kelvaro monitor /dev/ttyS0 --log $tmp/logs/night." "$tmp/logs/night.log"
expect "kelvaro send /dev/ttyS0 --file $tmp/lo" "$tmp/logs"
expect "kelvaro --data-dir $tmp/da" "$tmp/data"

if ((failed)); then
  echo "completion check failed" >&2
  exit 1
fi
echo "completion check passed"
