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
# Every column runs on this one JVM with the same options (-Xrs): nothing
# from the environment picks another VM or adds options.
unset HOLM_REGISTRY HOLM_JVM_OPTIONS JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS
export JAVA_HOME=$jdk
echo "JVM: $("$jdk/bin/java" -Xrs -version 2>&1 | tail -1)"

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
    *parseInt*) echo RawJniParseInt ;;
    *iterator*) echo JavaIterator ;;
    *Comparator*) echo JavaSort ;;
  esac
}
py=/usr/bin/python3  # Debian's python, where python3-jpype installs
have_jpype=0
$py -c 'import jpype' 2>/dev/null && have_jpype=1
[ "$have_jpype" = 1 ] || echo "JPype: not installed (Debian's python3-jpype): its column stays empty"
# A column whose program fails is reported, not left out silently.
run() {
  local what=$1; shift
  local log
  log=$(mktemp)
  if ! "$@" 2>"$log"; then
    echo "lua_bench: $what failed:" >&2
    cat "$log" >&2
  fi
  rm -f "$log"
}
raws="" holms="" jpypes="" notes=""
for _ in $(seq "$runs"); do
  raws+=$(run "raw JNI (sorrel_bench)" "$out/sorrel_bench" \
            --benchmark_filter='RawJni(Floor|IndexOfInt|NewObject|IndexOfString|ParseInt)$' --benchmark_format=csv |
          awk -F, '/^"BM_RawJni/ {gsub(/"|BM_/, "", $1); printf "%s %s\n", $1, $3}')$'\n'
  raws+=$(run "Java (JavaCases)" "$jdk/bin/java" -Xrs -cp "$build/bench/java-classes" JavaCases "$n")$'\n'
  lua=$(run "holm (lua_calls.lua)" "$out/holm" bench/lua_calls.lua "$n" "$build/bench/java-classes" "$jdk")
  notes+=$(grep '^#' <<<"$lua" || true)$'\n'
  holms+=$(grep -v '^#' <<<"$lua" || true)$'\n'
  if [ "$have_jpype" = 1 ]; then
    py_out=$(run "JPype (jpype_calls.py)" $py bench/jpype_calls.py "$jdk" "$n")
    notes+=$(grep '^#' <<<"$py_out" || true)$'\n'
    jpypes+=$(grep -v '^#' <<<"$py_out" || true)$'\n'
  fi
done
grep . <<<"$notes" | sort -u
echo "raw JNI: sorrel_bench, the same JVM (-Xrs), checked calls, kept references"
raw=$(grep . <<<"$raws" | best)
holm=$(grep . <<<"$holms" | best)
[ -n "$holm" ] || { echo "lua_bench: no figures from holm" >&2; exit 1; }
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
