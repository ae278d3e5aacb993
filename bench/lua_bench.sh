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

floor=$("$out/sorrel_bench" --benchmark_filter=RawJniFloor --benchmark_format=csv 2>/dev/null |
        awk -F, '/RawJniFloor/ {print $3}')
holm=$("$out/holm" bench/lua_calls.lua "$n")
py=/usr/bin/python3  # Debian's python, where python3-jpype installs
if $py -c 'import jpype' 2>/dev/null; then
  jpype=$($py bench/jpype_calls.py "$jdk" "$n")
else
  jpype=""
fi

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
