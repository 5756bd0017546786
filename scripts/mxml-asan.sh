#!/usr/bin/env bash
# Builds Mini-XML with AddressSanitizer from Debian's source package of the
# version installed here, so that the sanitizer build sees reads and writes
# out of bounds inside the XML library too.
#
#   scripts/mxml-asan.sh [build folder]      (default: build-sanitize)
#
# The source comes through a private apt configuration kept in the build
# folder: its own sources list with deb-src lines for the Debian archives
# that the machine's apt sources already use, its own state and cache.
# Nothing global changes.  The library is installed into
# <build folder>/mxml-asan/prefix, which the last line of output names; a
# second run with the same version reuses it.  Hand the prefix to CMake as
# -DPBL_MXML_PREFIX=<prefix>.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-sanitize}")
work=$build/mxml-asan
prefix=$work/prefix
version=$(dpkg-query -W -f='${source:Version}' libmxml1)
stamp=$prefix/.version
# The stamp names the version and the flags the library was built with.
flags_version=2

if [[ -f $stamp && $(cat "$stamp") == "$version/$flags_version" &&
      -f $prefix/lib/libmxml.so.1 ]]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts" "$work/src"

# deb-src lines for every enabled Debian archive of the machine's sources
# (one-line and deb822 forms), with the same suites, components and key.
{
  sources=()
  [[ -f /etc/apt/sources.list ]] && sources+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && sources+=("$f")
  done
  for f in "${sources[@]}"; do
    case $f in
      *.sources)
        awk '
          function flush() {
            if (types ~ /(^| )deb( |$)/ && uris ~ /debian/ && enabled != "no")
              printf "deb-src [signed-by=%s] %s|%s|%s\n", key, uris, suites, comps
            types = uris = suites = comps = key = enabled = ""
          }
          /^[ \t]*$/ { flush(); next }
          /^#/ { next }
          { field = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
          field == "types:" { types = $0 }
          field == "uris:" { uris = $0 }
          field == "suites:" { suites = $0 }
          field == "components:" { comps = $0 }
          field == "signed-by:" { key = $0 }
          field == "enabled:" { enabled = $0 }
          END { flush() }' "$f" |
        while IFS='|' read -r head suites comps; do
          # head: "deb-src [signed-by=K] URI..."; one line per URI and suite.
          option=${head%%]*}]
          for uri in ${head#*] }; do
            for suite in $suites; do echo "$option $uri $suite $comps"; done
          done
        done
        ;;
      *)
        sed -n 's/^[ \t]*deb[ \t]\+\(.*debian.*\)$/deb-src \1/p' "$f"
        ;;
    esac
  done
} | sed 's/\[signed-by=\]//' | sort -u >"$work/apt/sources.list"
if [[ ! -s $work/apt/sources.list ]]; then
  echo "mxml-asan: no Debian archive found in the machine's apt sources" >&2
  exit 1
fi

apt_private=(
  -o "Dir::Etc::SourceList=$work/apt/sources.list"
  -o "Dir::Etc::SourceParts=$work/apt/parts"
  -o "Dir::State=$work/apt"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${apt_private[@]}" -qq update >"$work/apt-update.log" 2>&1 ||
  { cat "$work/apt-update.log" >&2; exit 1; }
(cd "$work/src" && apt-get "${apt_private[@]}" -qq source "mxml=$version") \
  >"$work/apt-source.log" 2>&1 || { cat "$work/apt-source.log" >&2; exit 1; }
tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'mxml-*' | head -n 1)
[[ -n $tree ]] || { echo "mxml-asan: no source tree unpacked" >&2; exit 1; }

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
echo "$version/$flags_version" >"$stamp"
echo "$prefix"
