#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time from the seed corpus; any crash, sanitizer report or host
# storage left behind fails the run, and the input that did it is printed
# (hex) and kept in build-fuzz/artifacts/. Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLM_FUZZ=ON \
  -DHOLM_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_parse fuzz_lex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts

# The seeds are UTF-16 argument texts. fuzz_parse takes them as they are;
# fuzz_lex reads a mode byte first, so each seed goes in once per mode.
mkdir -p "$work/fuzz_parse" "$work/fuzz_lex" "$work/raw_lex"
cp fuzz/seeds/* "$work/fuzz_parse/"
cp fuzz/seeds/* "$work/raw_lex/"
for seed in fuzz/seeds/*; do
  for mode in 0 1 2 3; do
    { printf "\\x0$mode"; cat "$seed"; } >"$work/fuzz_lex/$(basename "$seed")-mode$mode"
  done
done

# The corpus must reach the lexer's code: with the mode bytes it covers more
# than the same seeds read shifted by a byte (as they were once fed).
coverage() { "build-fuzz/out/fuzz_lex" -runs=0 "$1" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -1; }
with_modes=$(coverage "$work/fuzz_lex")
shifted=$(coverage "$work/raw_lex")
echo "fuzz: fuzz_lex seed coverage ${with_modes:-?} edges (the same seeds without mode bytes: ${shifted:-?})"
if [ -z "$with_modes" ] || [ -z "$shifted" ] || [ "$with_modes" -le "$shifted" ]; then
  echo "fuzz: the lexer's seed corpus does not reach the lexer as it should" >&2
  exit 1
fi

for target in fuzz_parse fuzz_lex; do
  echo "fuzz: $target for ${seconds}s"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/out/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/$target" >"$work/$target.log" 2>&1 || status=$?
  grep -E "stat::number_of_executed_units|ERROR|SUMMARY" "$work/$target.log" || true
  if [ "$status" != 0 ]; then
    tail -40 "$work/$target.log" >&2
    for artifact in "$work/$target-"*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" build-fuzz/artifacts/
      echo "fuzz: reproducer $(basename "$artifact") (kept in build-fuzz/artifacts/), hex:" >&2
      od -An -tx1 -v "$artifact" >&2
    done
    echo "fuzz: $target found a problem (exit $status)" >&2
    exit 1
  fi
done
