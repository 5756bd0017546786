#!/usr/bin/env bash
# Tests of the phonebook pages: the shared Lua helper on its own, then the
# browser tests.  Builds the module and pbstore,
# installs the test's driver from package-lock.json (no browser download;
# the tests drive Debian's chromium) and runs tests/web, which starts
# scripts/serve.sh on a store of its own.  Screenshots: build/web-test/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PB_WEB_BUILD:-$PWD/build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target phonebooklua pbstore -j"${JOBS:-4}" >/dev/null
# The Lua tests under both stock interpreters: the hashes behind logins and
# tokens must come out the same under each.
for lua in lua5.1 luajit; do
  for test in tests/web/*_test.lua; do
    LUA_PATH="$PWD/web/lib/?.lua;$PWD/core/?.lua;;" "$lua" "$test"
  done
done
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
PB_WEB_BUILD="$build" node --test --test-concurrency=1 tests/web/flows.test.mjs tests/web/phones.test.mjs \
  tests/web/security.test.mjs tests/web/state_folder.test.mjs
