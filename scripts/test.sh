#!/usr/bin/env bash
# Builds and runs the whole test suite: a plain build, then AddressSanitizer
# with UBSan, then ThreadSanitizer on the tests that run threads, then half a
# minute of fuzzing the packet parser on every processor.
# The plain stage adds the tests and benchmarks to the quick start's build/,
# with the programs' own flags, so that the programs are compiled once. The
# sanitizer builds use clang, which compiles this code about three times as
# fast as GCC at -O0 and runs ThreadSanitizer's tests in half the time, with
# line tables only. Every build compiles each folder as a few combined units:
# all of it keeps CI's run short.
# The other stages build in folders of their own (build-asan, build-tsan,
# build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
# Clang's sanitizers name functions and lines through LLVM's symbolizer.
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
if [ -x "$symbolizer" ]; then
  ASAN_OPTIONS+=":external_symbolizer_path=$symbolizer"
  UBSAN_OPTIONS+=":external_symbolizer_path=$symbolizer"
  TSAN_OPTIONS+=":external_symbolizer_path=$symbolizer"
fi

build() { # dir, cmake options...
  local dir=$1; shift
  # A clang folder that an older script configured with GCC starts afresh:
  # CMake would keep only part of its settings.
  local cache=$root/$dir/CMakeCache.txt
  if [[ " $* " == *" -DCMAKE_CXX_COMPILER=clang++ "* ]] && [ -f "$cache" ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$cache"; then
    rm -rf "${root:?}/$dir"
  fi
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" > /dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

fast=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG=-g1
  -DCMAKE_UNITY_BUILD=ON)

stage=${1:-all}
if [ "$stage" = all ] || [ "$stage" = plain ]; then
  echo "== plain build"
  build build -DKELVARO_TESTS=ON -DKELVARO_BENCH=ON
  ctest --test-dir build --output-on-failure -j "$jobs"
fi
if [ "$stage" = all ] || [ "$stage" = asan ]; then
  echo "== AddressSanitizer + UBSan"
  build build-asan -DKELVARO_ASAN=ON -DKELVARO_TESTS=ON -DKELVARO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "${fast[@]}"
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi
if [ "$stage" = all ] || [ "$stage" = tsan ]; then
  echo "== ThreadSanitizer"
  build build-tsan -DKELVARO_TSAN=ON -DKELVARO_TESTS=ON -DKELVARO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "${fast[@]}"
  # The line store's and the line filter's model tests run no thread: the
  # other stages run them.
  GTEST_FILTER=-LineStore.RandomEditsMatchReference:LineStore.BlocksAddLikeTheirJoinedText:LineStore.StyledEditsMatchReference:LineFilter.* \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded
fi
if [ "$stage" = all ] || [ "$stage" = fuzz ]; then
  echo "== packet parser fuzzing (libFuzzer, ASan + UBSan)"
  scripts/fuzz.sh 30
fi
