#!/usr/bin/env bash
# The install tree as others use it: cmake --install into a temporary prefix,
# then the example host built there through find_package(holm) and run, the
# pkg-config file compiling the same program, and require("holm") from
# Debian's lua5.4 against the installed module (Java and .NET).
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
echo "install: ok"
