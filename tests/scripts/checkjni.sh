#!/usr/bin/env bash
# Runs a test program under -Xcheck:jni and fails on any JNI warning or fatal
# error, except those raised inside the JDK's own native methods (its font
# code under AWT warns about itself): a warning whose first Java frame is a
# native method of a JDK module is the JDK's.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
HOLM_JVM_OPTIONS="-Xcheck:jni${HOLM_JVM_OPTIONS:+ $HOLM_JVM_OPTIONS}" "$@" >"$out" 2>&1
rc=$?
cat "$out"
[ "$rc" = 0 ] || exit "$rc"
awk '
  /FATAL ERROR/ { bad++; print "checkjni: " $0 > "/dev/stderr" }
  pending { if ($0 !~ /^\tat .*\((java|jdk)\.[a-z.]+@[^\/]*\/Native Method\)$/) { bad++; print "checkjni: " warning > "/dev/stderr" } pending = 0 }
  /^WARNING/ { pending = 1; warning = $0 }
  END { if (pending) { bad++; print "checkjni: " warning > "/dev/stderr" } exit bad ? 1 : 0 }
' "$out"
