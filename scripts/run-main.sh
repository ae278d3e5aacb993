#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the console tours of the
# Java and the .NET bridge, Lua scripts run by the holm command.
# Options: --no-setup skips apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--no-setup" ] || bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target holm sorrel example_jar sedge example_dll >/dev/null
echo "== Java (examples/tour.lua)"
build/out/holm examples/tour.lua
echo
echo "== .NET (examples/dotnet.lua)"
build/out/holm examples/dotnet.lua
