#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# The web pages' server and the browser of their tests; Node.js and npm run
# the tests (a machine that already has a Node.js with npm keeps it); curl
# times the pages in scripts/bench.sh.
apt-get install -y -qq --no-install-recommends lighttpd chromium curl >/dev/null
command -v node >/dev/null || apt-get install -y -qq --no-install-recommends nodejs >/dev/null
command -v npm >/dev/null || apt-get install -y -qq --no-install-recommends npm >/dev/null
apt-get install -y -qq --no-install-recommends \
  build-essential cmake pkg-config clang \
  liblua5.1-0-dev lua5.1 luajit libmxml-dev libsqlite3-dev googletest libgtest-dev \
  valgrind binutils util-linux procps luarocks \
  gcc-mips-linux-gnu g++-mips-linux-gnu qemu-user dpkg-dev tcl file musl >/dev/null
# dpkg-dev unpacks the Debian sources that scripts/deb-source.sh fetches for
# scripts/mxml-asan.sh and scripts/mips-sysroot.sh, at the versions of the
# packages installed here: musl (the host's own C library package, unused on
# the host) fixes the version of the musl built for the MIPS sysroots.
# The sanitizer and libFuzzer runtimes of the clang just installed: the
# package carries clang's major version in its name.
clang_major=$(clang -dumpversion | cut -d. -f1)
apt-get install -y -qq --no-install-recommends "libclang-rt-${clang_major}-dev" >/dev/null
