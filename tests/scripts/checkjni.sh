#!/usr/bin/env bash
# Runs a test program under -Xcheck:jni and fails on any JNI warning or fatal
# error, except the JDK font code's own known warning: under AWT,
# sun.font.FreetypeFontScaler's natives call back into Java without checking
# for exceptions ("JNI call made without checking exceptions when required
# to"). Only that warning, with a sun.font native method of java.desktop as
# its first frame, is excused; anything else, in AWT's natives too, fails.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
HOLM_JVM_OPTIONS="-Xcheck:jni${HOLM_JVM_OPTIONS:+ $HOLM_JVM_OPTIONS}" "$@" >"$out" 2>&1
rc=$?
cat "$out"
[ "$rc" = 0 ] || exit "$rc"
awk '
  function known(w, frame) {
    return w ~ /^WARNING in native method: JNI call made without checking exceptions when required to from Call[A-Za-z]*Method$/ &&
           frame ~ /^\tat sun\.font\.[A-Za-z$]+\.[A-Za-z]+\(java\.desktop@[^\/]*\/Native Method\)$/
  }
  /FATAL ERROR/ { bad++; print "checkjni: " $0 > "/dev/stderr" }
  pending { if (!known(warning, $0)) { bad++; print "checkjni: " warning " at " $0 > "/dev/stderr" } pending = 0 }
  /^WARNING/ { pending = 1; warning = $0 }
  END { if (pending) { bad++; print "checkjni: " warning > "/dev/stderr" } exit bad ? 1 : 0 }
' "$out"
