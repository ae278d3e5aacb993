#!/usr/bin/env bash
# Runs a command in N fresh processes and fails unless each succeeds and
# prints the same as the first (a choice that changed between runs).
# Usage: same_output.sh N command [args...]
set -euo pipefail
runs=$1
shift
first=$("$@")
for i in $(seq 2 "$runs"); do
  again=$("$@")
  if [[ "$again" != "$first" ]]; then
    echo "run $i printed something else than run 1:"
    diff <(printf '%s\n' "$first") <(printf '%s\n' "$again") || true
    exit 1
  fi
done
echo "$runs runs printed the same $(printf '%s\n' "$first" | wc -l) lines"
