#!/usr/bin/env bash
# Builds Mini-XML with AddressSanitizer from Debian's source package of the
# version installed here, so that the sanitizer build sees reads and writes
# out of bounds inside the XML library too.
#
#   scripts/mxml-asan.sh [build folder]      (default: build-sanitize)
#
# The source comes through scripts/deb-source.sh (a private apt
# configuration in the build folder; nothing global changes).  The library
# is installed into <build folder>/mxml-asan/prefix, which the last line of
# output names; a second run with the same version, flags and scripts
# reuses it.  Hand the prefix to CMake as -DPBL_MXML_PREFIX=<prefix>.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-sanitize}")
work=$build/mxml-asan
prefix=$work/prefix
source=$(scripts/deb-source.sh version libmxml1)
stamp=$prefix/.version
# The stamp names the version, the flags the library was built with and the
# scripts that built it.
flags_version=2
key="$source/$flags_version/$(cat "$0" scripts/deb-source.sh | sha256sum | cut -d' ' -f1)"

if [[ -f $stamp && $(cat "$stamp") == "$key" && -f $prefix/lib/libmxml.so.1 ]]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$work"
tree=$(scripts/deb-source.sh fetch "$work" "$source")

# Mini-XML's own configure and makefile; only the shared library and the
# header are needed.  The library is built with its symbols kept and frames
# kept, so that reports name the library's own functions, and with the
# coverage counters that guide libFuzzer (the sanitizer runtime supplies
# them outside the fuzz targets).
sanitize="-fsanitize=address -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g -O1"
(
  cd "$tree"
  CC=${CC:-clang} CFLAGS="$sanitize" LDFLAGS="-fsanitize=address" \
    ./configure --prefix="$prefix" --enable-shared
  make -j4 libmxml.so.1.6
  make install-libmxml.so.1.6
  install -D -m 644 mxml.h "$prefix/include/mxml.h"
  install -D -m 644 mxml.pc "$prefix/lib/pkgconfig/mxml.pc"
) >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
[[ -f $prefix/lib/libmxml.so.1 ]] || { echo "mxml-asan: no libmxml.so.1 installed" >&2; exit 1; }
echo "$key" >"$stamp"
echo "$prefix"
