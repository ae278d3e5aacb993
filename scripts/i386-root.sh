#!/usr/bin/env bash
# Sets up a private i386 root with Debian's 32-bit JDK (AWT's X11 toolkit
# included), Mono runtime (with libgdiplus for Windows Forms) and Lua:
# the packages are downloaded and unpacked, not installed, so the machine's
# own (amd64) JDK and Mono stay as they are. Idempotent: a root that is
# complete is left alone. 32-bit programs then run under qemu-i386 with
# QEMU_LD_PREFIX pointing at the root; i386 Mono reads its class libraries
# from the machine's /usr/lib/mono (the amd64 Mono must be installed).
# Usage: scripts/i386-root.sh [root]   (default: build-i386-root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-i386-root}")
# The window tests' part: AWT's X11 toolkit (openjdk-17-jre) and Windows
# Forms' native drawing (libgdiplus), with the libraries they and theirs
# need (GTK and OpenGL, which AWT only opens when asked for, stay out); the
# fonts and their configuration come from the machine's /etc/fonts and
# /usr/share/fonts.
packages=(libc6 libgcc-s1 libstdc++6 zlib1g openjdk-17-jre-headless openjdk-17-jdk-headless
          libmonosgen-2.0-1 mono-runtime-common libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0
          libcom-err2 libkeyutils1 libssl3 liblua5.4-0
          openjdk-17-jre libgdiplus libx11-6 libxcb1 libxau6 libxdmcp6 libbsd0 libmd0 libxext6 libxi6 libxrender1
          libxtst6 libxrandr2 libxinerama1 libxfixes3 libgif7 libjpeg62-turbo libpng16-16 liblcms2-2 libharfbuzz0b
          libfreetype6 libbrotli1 libglib2.0-0 libgraphite2-3 libpcre2-8-0 libffi8 libmount1 libselinux1 libblkid1
          libcairo2 libpixman-1-0 libxcb-render0 libxcb-shm0 libfontconfig1 libexpat1 libexif12 libpango-1.0-0
          libpangocairo-1.0-0 libpangoft2-1.0-0 libfribidi0 libthai0 libdatrie1 libtiff6 libzstd1 liblzma5 libjbig0
          libdeflate0 liblerc4 libwebp7)
stamp="$root/.complete"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  echo "i386 root: $root (ready)"
  exit 0
fi
work="$root.work"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
# apt for i386 alone, with lists and cache of its own: the machine's apt
# state (and its architectures) are not touched.
apt_i386=(-q -o APT::Architecture=i386 -o APT::Architectures::=i386 -o "Dir::State::Lists=$work/lists"
          -o "Dir::Cache=$work/cache" -o Dir::State::Status=/dev/null -o Debug::NoLocking=1)
apt-get "${apt_i386[@]}" update >/dev/null
(cd "$work/debs" && apt-get "${apt_i386[@]}" download "${packages[@]}" >/dev/null 2>&1 ||
   apt-get "${apt_i386[@]}" download "${packages[@]}")
rm -rf "$root"
mkdir -p "$root"
for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$root"; done
# The JDK's links into /etc point into the root instead.
find "$root/usr/lib/jvm" -type l | while read -r link; do
  target=$(readlink "$link")
  case "$target" in /etc/*) ln -sfn "$root$target" "$link" ;; esac
done
# The loader's cache, for the root's own library directories.
printf 'include /etc/ld.so.conf.d/*.conf\n' >"$root/etc/ld.so.conf"
ldconfig -r "$root"
rm -rf "$work"
echo "${packages[*]}" >"$stamp"
echo "i386 root: $root"
