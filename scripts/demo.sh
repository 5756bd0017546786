#!/usr/bin/env bash
# Builds the module and the store and runs the example client against them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target phonebooklua -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
LUA_CPATH="$PWD/build/?.so" lua5.1 examples/show_selection.lua "$@"
