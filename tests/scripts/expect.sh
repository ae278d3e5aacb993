#!/usr/bin/env bash
# Runs a command and passes only when it exits 0 and its output (stdout and
# stderr) has a line matching each pattern given with -e (extended regular
# expressions, in any order). A crash at teardown, or a sanitizer report that
# changes the exit status, fails the test even when the output looks right.
# Usage: expect.sh -e PATTERN [-e PATTERN ...] -- command [args...]
set -u
patterns=()
while [ $# -gt 0 ]; do
  case "$1" in
    -e) patterns+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "usage: expect.sh -e PATTERN ... -- command [args...]" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] && [ ${#patterns[@]} -gt 0 ] || { echo "usage: expect.sh -e PATTERN ... -- command [args...]" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
rc=$?
cat "$out"
if [ "$rc" != 0 ]; then
  echo "expect: the command exited with status $rc" >&2
  exit 1
fi
for p in "${patterns[@]}"; do
  if ! grep -Eq -- "$p" "$out"; then
    echo "expect: no line matches: $p" >&2
    exit 1
  fi
done
