#!/usr/bin/env bash
# Java calls from Lua through holm against raw JNI and JPype, in one run.
# Usage: bench/lua_bench.sh [build dir] [iterations] [runs]
# Raw JNI: the same operation from a C++ loop with cached ids (for the
# instance call, the floor: a cached method id on the same object). JPype
# runs when Debian's python3-jpype is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-1000000}
runs=${3:-5}
out="$build/out"
jdk=$(sed -n 's/^HOLM_JDK:PATH=//p' "$build/CMakeCache.txt")
[ -n "$jdk" ] || jdk=/usr/lib/jvm/java-17-openjdk-$(dpkg --print-architecture)

# This machine's speed varies from moment to moment: every figure is the best
# of several runs, taken in turns, so that the ratios compare like with like.
best() { awk '{k=$0; sub(/ +[0-9.]+$/, "", k); v=$NF; if (!(k in m) || v < m[k]) m[k] = v; if (!(k in o)) {o[k] = ++n; key[n] = k}}
              END {for (i = 1; i <= n; i++) printf "%-38s %10.1f\n", key[i], m[key[i]]}'; }
# The raw JNI benchmark of each Lua case.
raw_of() {
  case "$1" in
    *size*) echo RawJniFloor ;;
    *"indexOf(int)"*) echo RawJniIndexOfInt ;;
    *StringBuilder*) echo RawJniNewObject ;;
    *"indexOf(String)"*) echo RawJniIndexOfString ;;
    *iterator*) echo JavaIterator ;;
    *Comparator*) echo JavaSort ;;
  esac
}
py=/usr/bin/python3  # Debian's python, where python3-jpype installs
have_jpype=0
$py -c 'import jpype' 2>/dev/null && have_jpype=1
raws="" holms="" jpypes=""
for _ in $(seq "$runs"); do
  raws+=$("$out/sorrel_bench" --benchmark_filter='RawJni(Floor|IndexOfInt|NewObject|IndexOfString)$' \
            --benchmark_format=csv 2>/dev/null |
          awk -F, '/^"BM_RawJni/ {gsub(/"|BM_/, "", $1); printf "%s %s\n", $1, $3}')$'\n'
  raws+=$("$jdk/bin/java" -Xrs -cp "$build/bench/java-classes" JavaCases "$n")$'\n'
  holms+=$("$out/holm" bench/lua_calls.lua "$n" "$build/bench/java-classes")$'\n'
  [ "$have_jpype" = 1 ] && jpypes+=$($py bench/jpype_calls.py "$jdk" "$n")$'\n'
done
raw=$(grep . <<<"$raws" | best)
holm=$(grep . <<<"$holms" | best)
jpype=$([ "$have_jpype" = 1 ] && grep . <<<"$jpypes" | best || true)

# "raw": raw JNI for the call rows; the same operation written in Java for
# the iterator and the sort (ns per sort of 10,000 elements).
printf '%-38s %10s %10s %10s %10s %12s\n' "case (ns per call)" "raw" holm JPype "holm/raw" "JPype/holm"
while IFS= read -r line; do
  name=$(sed 's/  *[0-9.]*$//' <<<"$line")
  h=$(awk '{print $NF}' <<<"$line")
  r=$(awk -v k="$(raw_of "$name")" '$1 == k {print $NF}' <<<"$raw")
  j=$(grep -F "$name" <<<"$jpype" | awk '{print $NF}' || true)
  ratio=$([ -n "$r" ] && awk -v h="$h" -v f="$r" 'BEGIN {printf "%.2f", h / f}' || echo "-")
  speed=$([ -n "$j" ] && awk -v h="$h" -v j="$j" 'BEGIN {printf "%.1fx", j / h}' || echo "-")
  printf '%-38s %10s %10.1f %10s %10s %12s\n' "$name" "${r:--}" "$h" "${j:--}" "$ratio" "$speed"
done <<<"$holm"
