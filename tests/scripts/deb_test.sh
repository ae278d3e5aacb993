#!/usr/bin/env bash
# The Debian package of the install tree: made with cpack, its control file
# names the runtimes, its file list holds what hosts and scripts use, and,
# unpacked into an empty root, its holm command runs both bridges; lintian
# finds no error and no warning (what is so on purpose is overridden in the
# package, each with its reason).
# Usage: deb_test.sh <build dir>
set -euo pipefail
build=$(realpath "$1")
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null)
deb=$(ls "$tmp"/pkg/holm-bridges_*.deb)
fail=0
check() { if ! grep -Eq -- "$2" <<<"$3"; then echo "deb: $1: no match for '$2'"; fail=1; fi; }
control=$(dpkg-deb -f "$deb")
check control "^Package: holm-bridges$" "$control"
for dep in liblua5.4-0 openjdk-17-jre-headless mono-runtime libmonosgen-2.0-1; do
  check control "^Depends: .*\b$dep\b" "$control"
done
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/holm usr/lib/holm/libHolm.so usr/lib/holm/libsorrel.so usr/lib/holm/LBridge.jar \
         usr/lib/holm/libteasel.so usr/lib/holm/Teasel.dll usr/lib/holm/libsedge.so usr/lib/lua/5.4/holm.so \
         usr/lib/cmake/holm/holmConfig.cmake usr/lib/pkgconfig/holm.pc usr/include/holm/host/host_records.h \
         usr/include/holm/runtime.h usr/share/man/man1/holm.1.gz usr/share/doc/holm-bridges/copyright \
         usr/share/doc/holm-bridges/api.md usr/share/lintian/overrides/holm-bridges; do
  check files "^\./$f$" "$files"
done
if command -v lintian >/dev/null; then
  # Errors (E:) and warnings (W:) fail; information tags (I:) do not.
  tags=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
  if [ -n "$tags" ]; then echo "deb: lintian:"; echo "$tags"; fail=1; else echo "deb: lintian clean"; fi
else
  echo "deb: no lintian (scripts/setup.sh installs it)"; fail=1
fi
dpkg -x "$deb" "$tmp/root"
page=$(zcat "$tmp/root/usr/share/man/man1/holm.1.gz" | MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
if [ -n "$page" ]; then echo "deb: man page: $page"; fail=1; fi
check "man page" "HOLM_JVM_OPTIONS" "$(zcat "$tmp/root/usr/share/man/man1/holm.1.gz")"
"$tmp/root/usr/bin/holm" -e '
  assert(holm.load("sorrel")) assert(holm.load("sedge"))
  print("unpacked holm: " .. holm.new("java.lang.StringBuilder", "java"):length() .. " " ..
        holm.new("System.Text.StringBuilder", "dotnet").Length)'
[ "$fail" = 0 ] && echo "deb: ok ($(basename "$deb"))"
exit "$fail"
