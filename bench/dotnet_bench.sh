#!/usr/bin/env bash
# .NET calls from Lua through holm against a bare MethodInfo.Invoke of the
# same method in C#, in the same process, in one table (best of runs).
# Usage: bench/dotnet_bench.sh [build dir] [iterations] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-200000}
runs=${3:-3}
all=""
for _ in $(seq "$runs"); do
  all+=$("$build/out/holm" bench/lua_dotnet.lua "$build/bench/BenchCases.dll" "$n")$'\n'
done
printf '%-36s %12s %12s %10s\n' "case (ns per call)" "holm" "Invoke" "holm/Invoke"
grep . <<<"$all" | awk '{f=$NF; h=$(NF-1); $NF=""; $(NF-1)=""; sub(/ +$/, ""); k=$0;
  if (!(k in hb) || h < hb[k]) hb[k] = h; if (!(k in fb) || f < fb[k]) fb[k] = f; if (!(k in o)) {o[k] = ++c; key[c] = k}}
  END {for (i = 1; i <= c; i++) {k = key[i]; printf "%-36s %12.1f %12.1f %10.2f\n", k, hb[k], fb[k], hb[k] / fb[k]}}'
