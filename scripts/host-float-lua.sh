#!/usr/bin/env bash
# Builds a Lua 5.1 for this machine whose numbers are single-precision
# floats, as the device's interpreter has them, so that the project's Lua
# code and its tests can run on such numbers here too:
#
#   scripts/host-float-lua.sh [folder]        (default: build-float-lua)
#
# The source is Debian's lua5.1 package at the version installed here
# (scripts/deb-source.sh, a private apt configuration in the folder), with
# the luaconf.h edit and the build steps of the device builds
# (scripts/lua-build.sh).  The result is <folder>/prefix with bin/lua5.1,
# lib/liblua5.1.so.0, include/ and lib/pkgconfig/lua5.1.pc; the last line
# of output is the interpreter.
# A build is kept and reused while its key is the same: the package
# version, the compiler and the hashes of the scripts that build it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lua-build.sh
folder=$(realpath -m "${1:-build-float-lua}")
prefix=$folder/prefix
jobs=${PBL_JOBS:-4}
cc=${CC:-gcc}
source=$(scripts/deb-source.sh version liblua5.1-0)
key=$( { echo "$source"; "$cc" --version | head -n1
         sha256sum "$0" scripts/deb-source.sh scripts/lua-build.sh | cut -d' ' -f1; } | sha256sum | cut -d' ' -f1)
stamp=$prefix/.complete
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ] && [ -x "$prefix/bin/lua5.1" ]; then
  echo "$prefix/bin/lua5.1"
  exit 0
fi
rm -rf "$folder/src" "$prefix"

# (Run where a failure does not end the script: each step needs the last.)
build() {
  local tree triplet
  tree=$(scripts/deb-source.sh fetch "$folder" "$source") && triplet=$("$cc" -dumpmachine) &&
  make_float_luaconf "$tree" &&
  # A shared library, as Debian's: a C module loaded into this
  # interpreter finds the float Lua's functions in it.  The interpreter
  # finds the library beside itself, wherever the prefix is.
  compile_lua "$tree" "$triplet" "$jobs" '$ORIGIN/../lib' "$cc" -O2 -g -fPIC &&
  install_lua "$tree" "$prefix" "Lua 5.1 for $triplet (single-precision numbers)"
}

mkdir -p "$folder"
build > "$folder/build.log" 2>&1 || { tail -n 40 "$folder/build.log" >&2; exit 1; }
# The interpreter must really count in single precision: 2^24 + 1 is the
# first whole number a float cannot hold.
[ "$("$prefix/bin/lua5.1" -e 'io.write(tostring(2^24 + 1 == 2^24))')" = true ] ||
  { echo "host-float-lua: $prefix/bin/lua5.1 does not count in single precision" >&2; exit 1; }
rm -rf "$folder/src"
echo "$key" > "$stamp"
echo "$prefix/bin/lua5.1"
