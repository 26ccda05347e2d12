#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and fuzzes the packet parser for $1
# seconds (default 30) with a worker on each processor, starting from a few valid packets.
# Exits non-zero on a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
secs=${1:-30}
build=$root/build-fuzz

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang > /dev/null
cmake --build "$build" -j 2

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT

# Writes the given byte values (builtins only: thousands of bytes stay fast).
emit() {
  local s="" x b
  for b in "$@"; do
    printf -v x '\\x%02x' "$b"
    s+=$x
  done
  printf "$s"
}

crc16() { # CRC-16/MODBUS of the arguments
  local crc=$((0xFFFF)) b i
  for b in "$@"; do
    crc=$((crc ^ b))
    for i in 1 2 3 4 5 6 7 8; do
      if ((crc & 1)); then crc=$(((crc >> 1) ^ 0xA001)); else crc=$((crc >> 1)); fi
    done
  done
  echo "$crc"
}

packet() { # TypeID Index Total head|crc|nocrc payload...
  local type=$1 index=$2 total=$3 mode=$4 len word
  shift 4
  if [ "$mode" = head ]; then len=10; else len=$(($# + 12)); fi
  emit 0xC4 0xA7 $((type & 255)) $((type >> 8)) "$index" 0 "$total" 0 $((len & 255)) $((len >> 8))
  if [ "$mode" = head ]; then return 0; fi
  emit "$@"
  if [ "$mode" = crc ]; then word=$(crc16 "$@"); else word=$((0x5E39)); fi
  emit $((word & 255)) $((word >> 8))
}

# Seed layout: k, k little-endian piece sizes, control byte, stream.
{
  emit 0 0
  emit 1 2 3
  packet 101 0 1 crc 0x31 0x32 0x33 0x34 0x35 0x36 0x37 0x38
  packet 10 0 1 head
} > "$corpus/garbage_then_packets"
{
  emit 3 7 0 100 0 13 0 0
  packet 101 0 2 nocrc $(for ((i = 0; i < 512; i++)); do echo $((i & 255)); done)
  packet $((0x0B65)) 1 2 crc 0xC4 0xA7 0x00 0x0A
  packet 13 0 1 head
  emit 0xC4 0xA7 0x65 0x00
} > "$corpus/split_long_packet"
{
  emit 2 30 0 5 0 0
  packet 102 0 3 crc 1 2 3
  packet 101 0 1 crc 4 5 6
  packet 102 2 3 nocrc 7
  packet 11 0 1 head
} > "$corpus/type_102"
{
  emit 1 0x10 0x27 0
  for ((i = 0; i < 1100; i++)); do printf '\xc4\xa7\x0a\x00\x00\x00\x01\x00\x0a\x00'; done
} > "$corpus/ring_wraps"

status=0
"$build/fuzz_parserpack" -fork="$(nproc)" -max_total_time="$secs" -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$build/" "$corpus" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz_parserpack failed (exit $status); the input is in $build/" >&2
fi
exit "$status"
