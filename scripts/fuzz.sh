#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time from the seed corpus; any crash, sanitizer report or host
# storage left behind fails the run, and the input that did it is printed
# (hex) and kept in build-fuzz/artifacts/. Usage: scripts/fuzz.sh [seconds per target]
# Targets: fuzz_parse and fuzz_lex (the argument text), fuzz_entry_points
# (the string-keyed entry points on the stand-in host and its test plug-in)
# and fuzz_entry_points_dotnet (the same with the .NET plug-in, Mono started
# once per process; run with HOLM_FUZZ_TRACE=1 on a reproducer to see its calls).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLM_FUZZ=ON \
  -DHOLM_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
targets=(fuzz_parse fuzz_lex fuzz_entry_points fuzz_entry_points_dotnet)
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts

# The seeds are UTF-16 argument texts. fuzz_parse takes them as they are;
# fuzz_lex reads a mode byte first, so each seed goes in once per mode.
mkdir -p "$work/fuzz_parse" "$work/fuzz_lex" "$work/raw_lex" "$work/fuzz_entry_points" "$work/fuzz_entry_points_dotnet"
cp fuzz/seeds/* "$work/fuzz_parse/"
# The entry-point targets build their texts from the input's bytes (any bytes
# will do): they start from the argument-text seeds too.
cp fuzz/seeds/* "$work/fuzz_entry_points/"
cp fuzz/seeds/* "$work/fuzz_entry_points_dotnet/"
cp fuzz/seeds/* "$work/raw_lex/"
for seed in fuzz/seeds/*; do
  for mode in 0 1 2 3; do
    { printf "\\x0$mode"; cat "$seed"; } >"$work/fuzz_lex/$(basename "$seed")-mode$mode"
  done
done

# The corpus must reach the lexer's code: with the mode bytes it covers more
# than the same seeds read shifted by a byte.
coverage() { "build-fuzz/out/fuzz_lex" -runs=0 "$1" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -1; }
with_modes=$(coverage "$work/fuzz_lex")
shifted=$(coverage "$work/raw_lex")
echo "fuzz: fuzz_lex seed coverage ${with_modes:-?} edges (the same seeds without mode bytes: ${shifted:-?})"
if [ -z "$with_modes" ] || [ -z "$shifted" ] || [ "$with_modes" -le "$shifted" ]; then
  echo "fuzz: the lexer's seed corpus does not reach the lexer as it should" >&2
  exit 1
fi

for target in "${targets[@]}"; do
  echo "fuzz: $target for ${seconds}s"
  status=0
  env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  flags=()
  if [ "$target" = fuzz_entry_points_dotnet ]; then
    # A process with Mono: no leak detection (the host's counts are checked
    # by the target itself); Mono's signals stay Mono's (its suspend and
    # abort signals, its SIGSEGV handler, which hands a fault in native code
    # on to ASan's); managed null checks are explicit, so that any SIGSEGV is
    # a finding; ASan leaves the copies of thread stacks that Mono makes alone,
    # and the over-reads of the string functions inside Mono (fuzz/mono.supp).
    # The managed heap is capped at 1 GiB: a text of two billion characters
    # (new String('x', 2147483647)) is the script's own request, refused with
    # .NET's OutOfMemoryException rather than granted past the RSS limit.
    env=("ASAN_OPTIONS=detect_leaks=0:handle_segv=1:allow_user_segv_handler=1:replace_intrin=0:suppressions=$PWD/fuzz/mono.supp"
         UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 MONO_DEBUG=explicit-null-checks MONO_GC_PARAMS=max-heap-size=1g)
    flags=(-detect_leaks=0 -handle_segv=0 -handle_usr1=0 -handle_usr2=0 -rss_limit_mb=3072)
  fi
  env "${env[@]}" "build-fuzz/out/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 \
    "${flags[@]}" -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/$target" \
    >"$work/$target.log" 2>&1 || status=$?
  grep -E "stat::number_of_executed_units|ERROR|SUMMARY|^fuzz_entry_points: " "$work/$target.log" || true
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
