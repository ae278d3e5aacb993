#!/usr/bin/env bash
# The install tree as others use it: cmake --install into a temporary prefix,
# then the example host built there through find_package(holm) and run, the
# pkg-config file compiling the same program, require("holm") from Debian's
# lua5.4 against the installed module (Java and .NET), and the man page; then
# the rock: luarocks make of the checkout's rockspec into a temporary tree
# (its build in the temporary directory too), and require("holm") from
# lua5.4 with that tree's paths.
# Usage: install_test.sh <build dir> <source dir> <JDK home>
set -euo pipefail
build=$1 src=$2 jdk=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export JAVA_HOME=$jdk
# find_package(holm CONFIG)
cmake -S "$src/examples/host" -B "$tmp/host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/host" >/dev/null
"$tmp/host/example_host"
# pkg-config
pc=$(find "$prefix" -name holm.pc)
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs holm)
plugins=$(dirname "$(find "$prefix" -name libsorrel.so)")
g++ -std=c++20 -DHOLM_PLUGIN_DIR="\"$plugins\"" "$src/examples/host/host.cpp" -o "$tmp/pc_host" $flags
"$tmp/pc_host" | sed 's/^example_host/pkg-config host/'
# require("holm") from lua5.4, against the installed module
module=$(dirname "$(find "$prefix" -name holm.so)")
LUA_CPATH="$module/?.so" lua5.4 -e '
  local holm = require("holm")
  assert(holm.load("sorrel")) assert(holm.load("sedge"))
  local j = holm.new("java.util.ArrayList") j:add("from Java")
  local n = holm.new("System.Text.StringBuilder", "and .NET")
  print("lua5.4 module: " .. j:get(0) .. " " .. tostring(n))'
# the man page
man=$(find "$prefix" -name holm.1.gz)
[ -n "$man" ] && zcat "$man" | grep -q '^\.TH HOLM 1' || { echo "install: no man page holm.1.gz" >&2; exit 1; }
MANPATH="$prefix/share/man" man -w holm | sed "s|^$prefix/|man page: |"
# the rock, built by luarocks through CMake
(cd "$src" && HOLM_ROCK_BUILD="$tmp/rock-build" luarocks --lua-version 5.4 make --tree "$tmp/rocks" \
   holm-scm-1.rockspec >"$tmp/rock.log" 2>&1) || { cat "$tmp/rock.log"; echo "install: luarocks make failed" >&2; exit 1; }
(eval "$(luarocks --lua-version 5.4 path --tree "$tmp/rocks")" && cd "$tmp" && lua5.4 -e '
  local holm = require("holm")
  assert(package.searchpath("holm", package.cpath):find("/rocks/lib/lua/5.4/holm.so", 1, true))
  assert(holm.load("sorrel")) assert(holm.load("sedge"))
  local j = holm.new("java.util.ArrayList") j:add("from the rock")
  print("rock: " .. j:get(0) .. " " .. tostring(holm.new("System.Text.StringBuilder", "and .NET")))')
echo "install: ok"
