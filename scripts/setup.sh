#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test.
# Run as root on Debian 12. Safe to run again: apt-get skips what is present.
set -euo pipefail

say() { echo "setup: $*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
  say "must run as root (apt-get install)"; exit 1
fi

packages=(
  cmake g++ g++-multilib make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  openjdk-17-jdk-headless
  mono-complete libmono-2.0-dev
  liblua5.4-dev lua5.4 libreadline-dev python3
  xvfb xauth x11-apps x11-utils libx11-dev xdotool
  clang libclang-rt-14-dev
  qemu-user
  libxerial-sqlite-jdbc-java libgoogle-gson-java
  luarocks lintian
)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  say "all packages present"
fi
