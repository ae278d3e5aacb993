#!/usr/bin/env bash
# Java calls from Lua through holm against the raw JNI floor and JPype, in
# one run. Usage: bench/lua_bench.sh [build dir] [iterations]
# JPype runs when Debian's python3-jpype is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-1000000}
out="$build/out"
jdk=$(sed -n 's/^HOLM_JDK:PATH=//p' "$build/CMakeCache.txt")
[ -n "$jdk" ] || jdk=/usr/lib/jvm/java-17-openjdk-$(dpkg --print-architecture)

runs=${3:-5}
# This machine's speed varies from moment to moment: every figure is the best
# of several runs, taken in turns, so that the ratios compare like with like.
best() { awk '{k=$0; sub(/ +[0-9.]+$/, "", k); v=$NF; if (!(k in m) || v < m[k]) m[k] = v; if (!(k in o)) {o[k] = ++n; key[n] = k}}
              END {for (i = 1; i <= n; i++) printf "%-32s %10.1f\n", key[i], m[key[i]]}'; }
py=/usr/bin/python3  # Debian's python, where python3-jpype installs
have_jpype=0
$py -c 'import jpype' 2>/dev/null && have_jpype=1
floors="" holms="" jpypes=""
for _ in $(seq "$runs"); do
  floors+=$("$out/sorrel_bench" --benchmark_filter=RawJniFloor --benchmark_format=csv 2>/dev/null |
            awk -F, '/RawJniFloor/ {printf "floor %s\n", $3}')$'\n'
  holms+=$("$out/holm" bench/lua_calls.lua "$n")$'\n'
  [ "$have_jpype" = 1 ] && jpypes+=$($py bench/jpype_calls.py "$jdk" "$n")$'\n'
done
floor=$(grep . <<<"$floors" | best | awk '{print $NF}')
holm=$(grep . <<<"$holms" | best)
jpype=$([ "$have_jpype" = 1 ] && grep . <<<"$jpypes" | best || true)

printf '%-32s %10s %10s %10s %12s\n' "case (ns per call)" holm JPype "holm/floor" "JPype/holm"
printf '%-32s %10.1f\n' "raw JNI floor (size, C++)" "$floor"
while IFS= read -r line; do
  name=$(sed 's/  *[0-9.]*$//' <<<"$line")
  h=$(awk '{print $NF}' <<<"$line")
  j=$(grep -F "$name" <<<"$jpype" | awk '{print $NF}' || true)
  ratio=$(awk -v h="$h" -v f="$floor" 'BEGIN {printf "%.2f", h / f}')
  speed=$([ -n "$j" ] && awk -v h="$h" -v j="$j" 'BEGIN {printf "%.1fx", j / h}' || echo "-")
  printf '%-32s %10.1f %10s %10s %12s\n' "$name" "$h" "${j:--}" "$ratio" "$speed"
done <<<"$holm"
