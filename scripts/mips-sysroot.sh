#!/usr/bin/env bash
# Builds a big-endian 32-bit MIPS sysroot for the device build and the tests
# under qemu-mips, from Debian's source packages:
#
#   <sysroot>/include, lib      Mini-XML (shared, and the archive for a
#                               device-like build of it), SQLite, GoogleTest
#   <sysroot>/lua-double        Lua 5.1 as Debian builds it (double numbers)
#   <sysroot>/lua-float         Lua 5.1 with single-precision numbers, as on
#                               the device
#
# Each Lua prefix has include/, lib/liblua5.1.so.0, bin/lua5.1 and
# lib/pkgconfig/lua5.1.pc.  Both are plain C builds: errors are longjmp.
#
# The sources come through a private apt configuration under the work
# folder (a deb-src entry for each Debian archive that the machine's own
# apt sources use); nothing of the machine's apt setup changes.  A finished
# sysroot is kept and reused until this script changes.
#
#   scripts/mips-sysroot.sh [sysroot folder]   (default build-mips/sysroot)
set -euo pipefail
cd "$(dirname "$0")/.."
triplet=mips-linux-gnu
sysroot=$(realpath -m "${1:-build-mips/sysroot}")
work=$sysroot.work
jobs=${PBL_JOBS:-$(nproc 2>/dev/null || echo 2)}
stamp=$sysroot/.complete
version=$(sha256sum "$0" | cut -d' ' -f1)

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  echo "mips sysroot: $sysroot (cached)"
  exit 0
fi
rm -rf "$sysroot" "$work"
mkdir -p "$sysroot"/{include,lib/pkgconfig} "$work"/{apt,src}
export CC=$triplet-gcc CXX=$triplet-g++ AR=$triplet-ar RANLIB=$triplet-ranlib
cflags="-O2 -g -fPIC"

# --- sources ---------------------------------------------------------------

# Every enabled Debian archive of the machine's apt sources, as deb-src.
write_source_entries() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(.*debian.*)$/deb-src \1/p' "$file"
  done > "$work/apt/sources.list"
  mkdir -p "$work/apt/sources.list.d"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822 stanzas: keep those of Debian archives, offering their sources.
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ && /Types:[^\n]*deb/' "$file" |
      sed -E 's/^Types:.*/Types: deb-src/' > "$work/apt/sources.list.d/$(basename "$file")"
  done
}

fetch_sources() {
  write_source_entries
  local a=$work/apt
  mkdir -p "$a"/lists/partial "$a"/cache/archives/partial "$a"/state
  local options=(-o Dir::Etc::SourceList="$a/sources.list"
                 -o Dir::Etc::SourceParts="$a/sources.list.d"
                 -o Dir::State="$a/state" -o Dir::State::Lists="$a/lists"
                 -o Dir::State::status=/var/lib/dpkg/status
                 -o Dir::Cache="$a/cache" -o Debug::NoLocking=1
                 -o APT::Sandbox::User=root -qq)
  apt-get "${options[@]}" update
  (cd "$work/src" && apt-get "${options[@]}" source --download-only lua5.1 mxml sqlite3)
  local dsc
  for dsc in "$work"/src/*.dsc; do
    (cd "$work/src" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null)
  done
}

source_folder() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

# --- Lua 5.1 -----------------------------------------------------------------

# Single-precision numbers: float lua_Number with the matching scan, format,
# conversion and arithmetic macros.  Arguments still travel as double
# through varargs (LUAI_UACNUMBER).
make_float_luaconf() {
  local conf=$1/src/luaconf.h
  sed -i -E \
    -e 's/^#define LUA_NUMBER_DOUBLE$/#define LUA_NUMBER_FLOAT/' \
    -e 's/^#define LUA_NUMBER\tdouble$/#define LUA_NUMBER\tfloat/' \
    -e 's/^#define LUA_NUMBER_SCAN\t\t"%lf"$/#define LUA_NUMBER_SCAN\t\t"%f"/' \
    -e 's/^#define LUA_NUMBER_FMT\t\t"%.14g"$/#define LUA_NUMBER_FMT\t\t"%.7g"/' \
    -e 's/^#define LUAI_MAXNUMBER2STR\t32 .*/#define LUAI_MAXNUMBER2STR\t32/' \
    -e 's/^#define lua_str2number\(s,p\)\tstrtod\(\(s\), \(p\)\)$/#define lua_str2number(s,p)\tstrtof((s), (p))/' \
    -e 's/^#define luai_nummod\(a,b\)\t\(\(a\) - floor\(\(a\)\/\(b\)\)\*\(b\)\)$/#define luai_nummod(a,b)\t((a) - floorf((a)\/(b))*(b))/' \
    -e 's/^#define luai_numpow\(a,b\)\t\(pow\(a,b\)\)$/#define luai_numpow(a,b)\t(powf(a,b))/' \
    "$conf"
  local expected
  for expected in '#define LUA_NUMBER	float' '"%.7g"' 'strtof((s), (p))' 'floorf(' 'powf(a,b)' \
                  '#define LUA_NUMBER_FLOAT'; do
    grep -qF "$expected" "$conf" || { echo "luaconf.h: could not set $expected" >&2; exit 1; }
  done
}

build_lua() {  # variant (double|float)
  local variant=$1 tree=$work/lua-$1 prefix=$sysroot/lua-$1
  cp -a "$(source_folder lua5.1)" "$tree"
  [ "$variant" = float ] && make_float_luaconf "$tree"
  printf '#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH "%s"\n#endif\n' \
    "$triplet" > "$tree/src/lua5.1-deb-multiarch.h"
  local core
  core=$(cd "$tree/src" && ls l*.c | grep -v -x -e lua.c -e luac.c)
  (cd "$tree/src" &&
   printf '%s\n' $core | xargs -P "$jobs" -I{} $CC $cflags -DLUA_USE_POSIX -DLUA_USE_DLOPEN -c {} &&
   $CC -shared -Wl,-soname,liblua5.1.so.0 -o liblua5.1.so.0 ${core//.c/.o} -lm -ldl &&
   $CC $cflags -DLUA_USE_POSIX -DLUA_USE_DLOPEN -o lua5.1 lua.c liblua5.1.so.0 -lm -ldl \
     -Wl,-rpath,"$prefix/lib")
  mkdir -p "$prefix"/{bin,include,lib/pkgconfig}
  cp "$tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua5.1-deb-multiarch.h} "$tree/etc/lua.hpp" "$prefix/include/"
  cp "$tree/src/liblua5.1.so.0" "$prefix/lib/"
  ln -s liblua5.1.so.0 "$prefix/lib/liblua5.1.so"
  cp "$tree/src/lua5.1" "$prefix/bin/"
  cat > "$prefix/lib/pkgconfig/lua5.1.pc" <<EOF
prefix=$prefix
Name: Lua
Description: Lua 5.1 for $triplet ($variant numbers)
Version: 5.1.5
Libs: -L\${prefix}/lib -llua5.1
Libs.private: -lm -ldl
Cflags: -I\${prefix}/include
EOF
}

# --- Mini-XML, SQLite, GoogleTest --------------------------------------------

build_mxml() {
  local tree
  tree=$(source_folder mxml)
  (cd "$tree" &&
   ./configure -q --host=$triplet --prefix="$sysroot" CFLAGS="$cflags" >/dev/null &&
   make -s -j"$jobs" libmxml.so.1.6 libmxml.a >/dev/null)
  cp "$tree/mxml.h" "$sysroot/include/"
  cp "$tree/libmxml.so.1.6" "$tree/libmxml.a" "$sysroot/lib/"
  ln -s libmxml.so.1.6 "$sysroot/lib/libmxml.so.1"
  ln -s libmxml.so.1 "$sysroot/lib/libmxml.so"
  local version
  version=$(sed -n -E 's/^#[[:space:]]*define MXML_MAJOR_VERSION[[:space:]]+([0-9]+).*/\1/p' "$tree/mxml.h").$(
    sed -n -E 's/^#[[:space:]]*define MXML_MINOR_VERSION[[:space:]]+([0-9]+).*/\1/p' "$tree/mxml.h")
  cat > "$sysroot/lib/pkgconfig/mxml.pc" <<EOF
prefix=$sysroot
Name: Mini-XML
Description: Lightweight XML support library
Version: $version
Libs: -L\${prefix}/lib -lmxml
Libs.private: -lpthread
Cflags: -I\${prefix}/include
EOF
}

# The amalgamation is generated on the build machine (tclsh), then compiled
# for the device.
build_sqlite() {
  local tree
  tree=$(source_folder sqlite3)
  mkdir -p "$work/sqlite-host"
  (cd "$work/sqlite-host" &&
   CC=gcc CXX=g++ AR=ar RANLIB=ranlib "$tree/configure" -q --disable-tcl >/dev/null &&
   make -s -j"$jobs" sqlite3.c sqlite3.h >/dev/null 2>&1)
  # Without debug information: a third of the time of the whole sysroot.
  (cd "$work/sqlite-host" &&
   $CC -O2 -fPIC -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -shared \
     -Wl,-soname,libsqlite3.so.0 -o libsqlite3.so.0 sqlite3.c -lpthread -lm -ldl)
  cp "$work/sqlite-host"/{sqlite3.h,sqlite3ext.h} "$sysroot/include/" 2>/dev/null ||
    cp "$work/sqlite-host/sqlite3.h" "$tree/src/sqlite3ext.h" "$sysroot/include/"
  cp "$work/sqlite-host/libsqlite3.so.0" "$sysroot/lib/"
  ln -s libsqlite3.so.0 "$sysroot/lib/libsqlite3.so"
  cat > "$sysroot/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$sysroot
Name: SQLite
Description: SQL database engine
Version: $(cat "$tree/VERSION")
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF
}

build_gtest() {
  cmake -S /usr/src/googletest -B "$work/gtest" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-gnu.cmake" -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$sysroot" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$work/gtest" -j"$jobs" >/dev/null
  cmake --install "$work/gtest" >/dev/null
}

# -----------------------------------------------------------------------------

time_step() {
  local start=$SECONDS
  "$@"
  echo "mips sysroot: $* took $((SECONDS - start)) s"
}

time_step fetch_sources
# SQLite is one long compilation; the rest builds beside it.
time_step build_sqlite &
sqlite=$!
time_step build_lua double
time_step build_lua float
time_step build_mxml
time_step build_gtest
wait $sqlite
rm -rf "$work"
echo "$version" > "$stamp"
echo "mips sysroot: $sysroot"
