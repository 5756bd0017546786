#!/usr/bin/env bash
# Builds a big-endian 32-bit MIPS sysroot for the device builds and the
# tests under qemu-mips, from Debian's source packages at the versions
# installed on this machine (scripts/deb-source.sh):
#
#   scripts/mips-sysroot.sh [glibc|musl|musl-sf] [sysroot folder]
#
# glibc (default folder build-mips/sysroot), on the cross toolchain's glibc:
#   include/, lib/     Mini-XML (shared, and the archive for a device-like
#                      build of it), SQLite, GoogleTest
#   lua-double/        Lua 5.1 as Debian builds it (double numbers)
#   lua-float/         Lua 5.1 with single-precision numbers, as on the device
# musl (build-mips/sysroot-musl), musl-sf (build-mips/sysroot-musl-sf):
#   include/, lib/     musl with its loader (lib/ld-musl-mips.so.1, or
#                      ld-musl-mips-sf.so.1 for the soft-float ABI),
#                      Mini-XML, SQLite
#   lua-float/         Lua 5.1 with single-precision numbers
#   lib/musl-gcc.specs, lib/musl-g++.specs
#                      make the mips-linux-gnu compilers build for musl
#                      (cmake/mips-linux-musl.cmake uses them)
#   musl-sf only:      lib/libsoftfp.a, the soft-float arithmetic that
#                      the toolchain's hard-float libgcc lacks (glibc's
#                      soft-fp sources, and the complex product of
#                      scripts/mips-sysroot/), and soft-float copies of
#                      the toolchain's start files, of those libgcc
#                      members that use no floating-point registers, of
#                      its unwinder and of its C++ library
#
# Each Lua prefix has include/, lib/liblua5.1.so.0, bin/lua5.1 and
# lib/pkgconfig/lua5.1.pc; all are plain C builds whose errors are longjmp.
# A finished sysroot is kept and reused while its key is the same: the
# source versions, the cross toolchain's, this script, scripts/deb-source.sh
# and the files it builds with.
set -euo pipefail
cd "$(dirname "$0")/.."
libc=${1:-glibc}
case $libc in
  glibc) default=build-mips/sysroot ;;
  musl|musl-sf) default=build-mips/sysroot-$libc ;;
  *) echo "usage: $0 [glibc|musl|musl-sf] [sysroot folder]" >&2; exit 2 ;;
esac
sysroot=$(realpath -m "${2:-$default}")
work=$sysroot.work
jobs=${PBL_JOBS:-$(nproc 2>/dev/null || echo 2)}
triplet=mips-linux-gnu

# --- what is built, and the key it is kept under -----------------------------

sources=("$(scripts/deb-source.sh version liblua5.1-0)" "$(scripts/deb-source.sh version libmxml1)"
         "$(scripts/deb-source.sh version libsqlite3-0)")
case $libc in
  musl) sources+=("$(scripts/deb-source.sh version musl)") ;;
  musl-sf) sources+=("$(scripts/deb-source.sh version musl)" "$(scripts/deb-source.sh version libc6)") ;;
esac
# The cross toolchain, its glibc and GoogleTest's sources are built with
# or into the sysroot too.
toolchain=$("$triplet-gcc" --version | head -n1
            dpkg-query -W -f='${Package}=${Version}\n' libc6-dev-mips-cross googletest)
key=$( { echo "$libc"; printf '%s\n' "${sources[@]}" "$toolchain"
         sha256sum "$0" scripts/deb-source.sh scripts/lua-build.sh scripts/mips-sysroot/* cmake/mips-linux-gnu.cmake cmake/mips-cross.cmake |
           cut -d' ' -f1; } | sha256sum | cut -d' ' -f1)
stamp=$sysroot/.complete
if [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "$key" ]; then
  echo "mips sysroot ($libc): $sysroot (cached)"
  exit 0
fi
rm -rf "$sysroot" "$work"
mkdir -p "$sysroot"/{include,lib/pkgconfig} "$work"

source_of() { local request; for request in "${sources[@]}"; do [ "${request%%=*}" = "$1" ] && echo "$request"; done; }
source_folder() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

fetch_sources() {
  local unpacked=() request
  for request in "${sources[@]}"; do [ "${request%%=*}" = glibc ] || unpacked+=("$request"); done
  scripts/deb-source.sh fetch "$work" "${unpacked[@]}" >/dev/null
  # Of glibc only the soft-float arithmetic is needed: unpacked from the
  # upstream archive without the rest of the tree.
  if [ "$libc" = musl-sf ]; then
    request=$(source_of glibc)
    scripts/deb-source.sh download "$work" "$request" >/dev/null
    local upstream=${request#*=}
    upstream=${upstream#*:} upstream=${upstream%-*}
    tar -xJf "$work/src/glibc_$upstream.orig.tar.xz" -C "$work/src" \
      "glibc-$upstream/soft-fp" "glibc-$upstream/stdlib/longlong.h" \
      "glibc-$upstream/sysdeps/mips/mips32/sfp-machine.h"
  fi
}

# --- compilers -----------------------------------------------------------------

cflags="-O2 -g -fPIC"
float_abi=""
[ "$libc" = musl-sf ] && float_abi=-msoft-float
use_toolchain_compilers() {
  export CC="$triplet-gcc" CXX="$triplet-g++" AR=$triplet-ar RANLIB=$triplet-ranlib
}
use_musl_compilers() {
  export CC="$triplet-gcc -specs $sysroot/lib/musl-gcc.specs $float_abi"
  export CXX="$triplet-g++ -specs $sysroot/lib/musl-g++.specs $float_abi"
  export AR=$triplet-ar RANLIB=$triplet-ranlib
}

# --- soft-float arithmetic and start files -----------------------------------

# The soft-float ABI passes floating-point values in integer registers; the
# cross toolchain's libgcc is hard-float, its __addsf3 and the others take
# them in floating-point registers.  glibc's soft-fp sources give the same
# functions for this ABI.
build_softfp() {
  local tree
  tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'glibc-*' | head -n1)
  mkdir -p "$work/softfp"
  cat > "$work/softfp/prefix.h" <<'EOF'
#define __LITTLE_ENDIAN 1234
#define __BIG_ENDIAN 4321
#define __BYTE_ORDER __BIG_ENDIAN
#define strong_alias(name, aliasname) extern __typeof (name) aliasname __attribute__ ((alias (#name)));
EOF
  local names=(extendsfdf2 truncdfsf2) mode op integer
  for mode in sf df; do
    for op in add sub mul div; do names+=("$op${mode}3"); done
    names+=("neg${mode}2" "eq${mode}2" "ge${mode}2" "le${mode}2" "unord${mode}2")
    for integer in si di; do
      names+=("fix$mode$integer" "fixuns$mode$integer" "float$integer$mode" "floatun$integer$mode")
    done
  done
  printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} "$triplet-gcc" -O2 -fPIC -msoft-float -ffreestanding \
    -include "$work/softfp/prefix.h" -I"$tree/sysdeps/mips/mips32" -I"$tree/soft-fp" -I"$tree/stdlib" \
    -c "$tree/soft-fp/{}.c" -o "$work/softfp/{}.o"
  "$triplet-gcc" -O2 -fPIC -msoft-float -ffreestanding -c scripts/mips-sysroot/complex_multiply.c \
    -o "$work/softfp/complex_multiply.o"
  "$triplet-ar" rcs "$sysroot/lib/libsoftfp.a" "$work"/softfp/*.o
}

# A copy of an object without its floating-point ABI mark, for a soft-float
# link; refused when its code uses a floating-point register.
# (awk reads the whole listing: a reader that stopped at the first match
# would leave objdump writing into a closed pipe.)
uses_fpu() { "$triplet-objdump" -d "$1" | awk '/\$f[0-9]/ { found = 1 } END { exit !found }'; }
unmark_float_abi() {  # object, copy
  "$triplet-objcopy" --remove-section .gnu.attributes --remove-section .MIPS.abiflags "$1" "$2"
}

# The toolchain's start files and libgcc, as the soft-float link takes them:
# the start files carry no floating-point code, and of libgcc only the
# members without any (the integer helpers) are kept.  A soft-float build
# that needed one of the others fails to link instead of trapping on a CPU
# without an FPU.
soft_float_toolchain_files() {
  local gcc_dir member
  gcc_dir=$(dirname "$("$triplet-gcc" -print-libgcc-file-name)")
  mkdir -p "$sysroot/lib/gcc" "$work/libgcc"
  for member in crtbegin.o crtbeginS.o crtbeginT.o crtend.o crtendS.o; do
    uses_fpu "$gcc_dir/$member" && { echo "$member uses the FPU" >&2; exit 1; }
    unmark_float_abi "$gcc_dir/$member" "$sysroot/lib/gcc/$member"
  done
  (cd "$work/libgcc" && "$triplet-ar" x "$gcc_dir/libgcc.a")
  local kept=()
  for member in "$work"/libgcc/*.o; do
    uses_fpu "$member" && continue
    unmark_float_abi "$member" "$member.sf"
    kept+=("$member.sf")
  done
  "$triplet-ar" rcs "$sysroot/lib/gcc/libgcc.a" "${kept[@]}"
  soft_float_unwinder "$gcc_dir"
  soft_float_cxx_library "$gcc_dir"
}

# The unwinder that a C++ program's exceptions go through saves and
# restores the callee-saved floating-point registers ($f20 to $f30, sdc1
# and ldc1 on the stack).  A soft-float process has no such registers: in
# a copy of it those instructions become no-ops, and nothing else of the
# floating-point unit may be left.
soft_float_unwinder() {  # toolchain's library folder
  local object section offset
  mkdir -p "$work/unwinder"
  (cd "$work/unwinder" && "$triplet-ar" x "$1/libgcc_eh.a")
  for object in "$work"/unwinder/*.o; do
    "$triplet-objdump" -d "$object" | awk '
      /^Disassembly of section / { section = $4; sub(/:$/, "", section) }
      /^ *[0-9a-f]+:\t[0-9a-f]+ \t(sdc1|ldc1)\t\$f(2[02468]|30),[0-9]+\(sp\)$/ {
        address = $1; sub(/:$/, "", address); print section, address }' |
    while read -r section address; do
      offset=$("$triplet-readelf" -S -W "$object" |
        awk -v name="$section" '{ for (i = 1; i < NF; i++) if ($i == name) { print $(i + 3); exit } }')
      perl -e 'open(my $f, "+<", $ARGV[0]) or die; binmode $f;
               seek($f, hex($ARGV[1]) + hex($ARGV[2]), 0) or die; print $f "\0\0\0\0" or die' \
        "$object" "$offset" "$address"
    done
    uses_fpu "$object" && { echo "$(basename "$object"): the unwinder still uses the FPU" >&2; exit 1; }
    unmark_float_abi "$object" "$object.sf"
  done
  "$triplet-ar" rcs "$sysroot/lib/gcc/libgcc_eh.a" "$work"/unwinder/*.o.sf
}

# The C++ library, for the host's stand-in store: its members without any
# floating-point instruction lose their hard-float mark; the others keep it,
# so that the linker names each one a soft-float link takes.
soft_float_cxx_library() {  # toolchain's library folder
  local member
  mkdir -p "$work/libstdc++"
  (cd "$work/libstdc++" && "$triplet-ar" x "$1/libstdc++.a")
  for member in "$work"/libstdc++/*.o; do
    if uses_fpu "$member"; then
      cp "$member" "$member.sf"
    else
      unmark_float_abi "$member" "$member.sf"
    fi
  done
  (cd "$work/libstdc++" && "$triplet-ar" rcs "$sysroot/lib/libstdc++.a" $("$triplet-ar" t "$1/libstdc++.a" | sed 's/$/.sf/'))
}

# --- musl ------------------------------------------------------------------------

build_musl() {
  local tree loader libcc=""
  tree=$(source_folder musl)
  # -lstdc++ must find the C++ library's archive here, before the
  # toolchain's folder offers its shared one, which is glibc's.
  if [ "$libc" = musl-sf ]; then
    soft_float_toolchain_files
    libcc="$sysroot/lib/libsoftfp.a $sysroot/lib/gcc/libgcc.a"
  else
    libcc=$("$triplet-gcc" -print-libgcc-file-name)
    cp "$(dirname "$libcc")/libstdc++.a" "$sysroot/lib/"
  fi
  (cd "$tree" &&
   CC="$triplet-gcc" CFLAGS="-O2 $float_abi" LIBCC="$libcc" CROSS_COMPILE=$triplet- \
     ./configure --prefix="$sysroot" --syslibdir="$sysroot/lib" --target=$triplet \
     --enable-wrapper=gcc >/dev/null &&
   make -s -j"$jobs" >"$work/musl-build.log" 2>&1 && make -s install >/dev/null) ||
    { tail -n 40 "$work/musl-build.log" >&2; exit 1; }
  rm -f "$sysroot/bin/musl-gcc"
  loader=$(cd "$sysroot/lib" && ls ld-musl-*.so.1)
  # The specs file of musl's gcc wrapper, for C; the one for C++ puts the
  # toolchain's C++ headers before musl's.  A soft-float link takes the
  # arithmetic and the toolchain files above.
  local specs=$sysroot/lib/musl-gcc.specs cxx_include
  if [ "$libc" = musl-sf ]; then
    sed -i -e "s|^libgcc.a%s .*|$sysroot/lib/libsoftfp.a $sysroot/lib/gcc/libgcc.a|" \
      -e "s|\(crt[a-zA-Z]*\.o\)%s|$sysroot/lib/gcc/\1|g" "$specs"
  fi
  cxx_include=$("$triplet-g++" -E -x c++ -v /dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/p' | grep '/c++/' |
    sed 's/^ */-isystem /' | tr '\n' ' ')
  # The toolchain's C++ headers and library were built for glibc: a header
  # and a small archive give them the glibc names they use
  # (scripts/mips-sysroot/musl-g++.h, glibc_compat.c).
  # A soft-float C++ link takes the unwinder and the C++ library copied
  # above.
  cp scripts/mips-sysroot/musl-g++.h "$sysroot/lib/"
  "$triplet-gcc" -specs "$specs" $float_abi -O2 -fPIC -c scripts/mips-sysroot/glibc_compat.c \
    -o "$work/glibc_compat.o"
  "$triplet-ar" rcs "$sysroot/lib/libglibc-compat.a" "$work/glibc_compat.o"
  local unwinder=""
  [ "$libc" = musl-sf ] && unwinder=" $sysroot/lib/gcc/libgcc_eh.a"
  sed -e "s|-nostdinc -isystem $sysroot/include |-nostdinc -include $sysroot/lib/musl-g++.h $cxx_include-isystem $sysroot/include |" \
    -e "/^\*libgcc:/{n;s|^|$sysroot/lib/libglibc-compat.a |;s|\$|$unwinder|}" "$specs" > "$sysroot/lib/musl-g++.specs"
  grep -q -- "-isystem [^ ]*/c++/" "$sysroot/lib/musl-g++.specs" ||
    { echo "musl-g++.specs: the C++ headers could not be added" >&2; exit 1; }
  echo "musl $loader"
}

# --- Lua 5.1 -----------------------------------------------------------------

# make_float_luaconf, compile_lua, install_lua
source scripts/lua-build.sh

build_lua() {  # variant (double|float)
  local variant=$1 tree=$work/lua-$1 prefix=$sysroot/lua-$1
  cp -a "$(source_folder lua5.1)" "$tree"
  if [ "$variant" = float ]; then make_float_luaconf "$tree"; fi
  compile_lua "$tree" "$triplet" "$jobs" "$prefix/lib" $CC $cflags
  install_lua "$tree" "$prefix" "Lua 5.1 for $triplet, $libc ($variant numbers)"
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
# for the device, without debug information (a third of the sysroot's time).
build_sqlite() {
  local tree
  tree=$(source_folder sqlite3)
  mkdir -p "$work/sqlite-host"
  (cd "$work/sqlite-host" &&
   CC=gcc CXX=g++ AR=ar RANLIB=ranlib "$tree/configure" -q --disable-tcl >/dev/null &&
   make -s -j"$jobs" sqlite3.c sqlite3.h >/dev/null 2>&1)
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
  echo "mips sysroot ($libc): $* took $((SECONDS - start)) s"
}

time_step fetch_sources
if [ "$libc" = glibc ]; then
  use_toolchain_compilers
else
  [ "$libc" = musl-sf ] && time_step build_softfp
  time_step build_musl
  use_musl_compilers
fi
# SQLite is one long compilation; the rest builds beside it.
time_step build_sqlite &
sqlite=$!
if [ "$libc" = glibc ]; then
  time_step build_lua double
fi
time_step build_lua float
time_step build_mxml
[ "$libc" = glibc ] && time_step build_gtest
wait $sqlite
rm -rf "$work"
printf '%s\n' "$key" "${sources[@]}" > "$stamp"
echo "mips sysroot ($libc): $sysroot (${sources[*]})"
