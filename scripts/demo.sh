#!/usr/bin/env bash
# Builds the module, the store library and pbstore, sets up a demo store
# and runs the example client against it.
#
# The demo's database is build/demo/phonebook.db (PHONEBOOK_DB overrides
# it), so the user's own phonebook under ~/.local/share is never touched.
# `pbstore init` creates the shared selection segment as a device does at
# boot; it stays until the machine restarts (ipcrm -M 0x70626420 removes it).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target phonebooklua pbstore -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
export PHONEBOOK_DB="${PHONEBOOK_DB:-$PWD/build/demo/phonebook.db}"
mkdir -p "$(dirname "$PHONEBOOK_DB")"
build/pbstore init
LUA_CPATH="$PWD/build/?.so" lua5.1 examples/phonebook_demo.lua "$@"
build/pbstore check
