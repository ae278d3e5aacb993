#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the console tour of the
# Java bridge driven by a Lua script through the holm command.
# Options: --no-setup skips apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--no-setup" ] || bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target holm sorrel example_jar >/dev/null
exec build/out/holm examples/tour.lua
