#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time from the seed corpus; any crash, sanitizer report or host
# storage left behind fails the run. Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLM_FUZZ=ON \
  -DHOLM_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_parse fuzz_lex
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in fuzz_parse fuzz_lex; do
  mkdir -p "$work/$target"
  cp fuzz/seeds/* "$work/$target/"
  echo "fuzz: $target for ${seconds}s"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/out/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" >"$work/$target.log" 2>&1 || status=$?
  grep -E "stat::number_of_executed_units|ERROR|SUMMARY" "$work/$target.log" || true
  if [ "$status" != 0 ]; then
    tail -40 "$work/$target.log" >&2
    echo "fuzz: $target found a problem (exit $status)" >&2
    exit 1
  fi
done
