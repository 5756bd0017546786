#!/usr/bin/env bash
# The device's platform, big-endian 32-bit MIPS, under qemu-mips:
#
# 1. glibc: builds the sysroot (cached in build-mips/sysroot), cross-builds
#    the module, the store, pbstore and every test against each of its two
#    Lua 5.1 builds (double and single-precision numbers) and runs the whole
#    suite, the fuzz corpus replay and the memory-exhaustion sweeps included.
# 2. musl, hard-float and soft-float (sysroots in build-mips/sysroot-musl
#    and sysroot-musl-sf): cross-builds the module, the store and pbstore
#    against musl's single-precision Lua and runs the Lua-level suite
#    (tests/interpreters/*.lua, every function of the module) with musl's
#    loader; the soft-float one on a 24Kc, a CPU without an FPU, where a
#    floating-point instruction traps.  The C++ test programs need a C++
#    library built for musl, which the toolchain does not have.
# 3. The device builds: the module alone, -Os, against a device's own
#    libraries, with and without the XML library's encoding calls, installed
#    as a device takes it (cmake --install --component device), checked and
#    run from where it was installed.
#
# Every module is checked for what it needs at run time (the C library,
# Mini-XML, the store and the encoding stand-in only, no C++ runtime) and
# the soft-float one for floating-point instructions.  The device module is
# measured against its size budget, 48 KB stripped: a larger one fails the
# run (PBL_MIPS_SIZE_CHECK=enforce, the default); with report the size is
# printed, and a summary at the end names the excess.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PBL_JOBS:-$(nproc 2>/dev/null || echo 2)}
size_check=${PBL_MIPS_SIZE_CHECK:-enforce}
size_budget=$((48 * 1024))
start=$SECONDS
over_budget=()

check_needed() {  # library, label
  local report
  if report=$(cmake -DLIBRARY="$1" -DNO_CXX_RUNTIME=ON -DREADELF=mips-linux-gnu-readelf \
                -DNM=mips-linux-gnu-nm -P cmake/CheckNeeded.cmake 2>&1); then
    echo "mips $2: $(echo "$report" | grep -o 'needs: .*')"
  else
    echo "$2: $report" >&2
    exit 1
  fi
}

check_mips_object() {  # library, label
  file -L "$1" | grep -q 'ELF 32-bit MSB .*MIPS' || {
    echo "$2: not a big-endian 32-bit MIPS object: $(file -L "$1")" >&2
    exit 1
  }
}

# --- glibc -----------------------------------------------------------------------

sysroot=$PWD/build-mips/sysroot
PBL_JOBS=$jobs scripts/mips-sysroot.sh glibc "$sysroot"
for numbers in double float; do
  build=build-mips/$numbers
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-gnu.cmake" \
    -DPBL_SYSROOT="$sysroot" -DPBL_LUA_PREFIX="$sysroot/lua-$numbers" \
    -DPBL_BUILD_TESTS=ON -DPBL_BUILD_BENCH=OFF -DPBL_WERROR=ON >/dev/null
  cmake --build "$build" -j"$jobs"
  module=$(readlink -f "$build/libphonebooklua.so.1")
  check_mips_object "$module" "glibc, $numbers numbers"
  echo "mips (glibc, $numbers numbers): $(file -L "$module" | cut -d, -f1-3)"
  check_needed "$module" "glibc, $numbers numbers"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 -LE timing
  ctest --test-dir "$build" --output-on-failure --timeout 300 -L timing
done

# --- musl ------------------------------------------------------------------------

run_lua_suite() {  # build, sysroot, label, qemu options...
  local build=$1 musl=$2 label=$3 script
  shift 3
  for script in tests/interpreters/scripted_use.lua tests/interpreters/every_function.lua; do
    LUA_CPATH="$build/?.so" tests/interpreters/run_in_private_ipc.sh qemu-mips "$@" \
      -E LD_LIBRARY_PATH="$musl/lib" "$musl/lua-float/bin/lua5.1" "$script" || return 1
  done > "$build/lua-suite.log" 2>&1
  echo "mips ($label): $(tr '\n' ' ' < "$build/lua-suite.log")"
}

for flavour in musl musl-sf; do
  musl=$PWD/build-mips/sysroot-$flavour
  build=$PWD/build-mips/$flavour
  label="$flavour, float numbers"
  PBL_JOBS=$jobs scripts/mips-sysroot.sh "$flavour" "$musl"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-musl.cmake" \
    -DPBL_SYSROOT="$musl" -DPBL_LUA_PREFIX="$musl/lua-float" \
    -DPBL_BUILD_TESTS=OFF -DPBL_BUILD_BENCH=OFF -DPBL_WERROR=ON >/dev/null
  # The soft-float link warns for every hard-float member of the C++
  # library that the stand-in store takes; the log keeps them.
  cmake --build "$build" -j"$jobs" > "$build/build.log" 2>&1 || { tail -n 40 "$build/build.log" >&2; exit 1; }
  module=$(readlink -f "$build/libphonebooklua.so.1")
  check_mips_object "$module" "$label"
  check_needed "$module" "$label"
  if [ "$flavour" = musl ]; then
    run_lua_suite "$build" "$musl" "$label" || { cat "$build/lua-suite.log" >&2; exit 1; }
    continue
  fi
  # Soft-float: everything the module runs with is marked for that ABI;
  # the module, the interpreter and the libraries hold no floating-point
  # instruction, and the suite runs on a CPU without an FPU.  (The
  # stand-in store is not checked: the C++ library's members it takes bring
  # floating-point code it never runs; the run on the FPU-less CPU shows
  # that it runs none.)
  for object in "$module" "$build/libmxml-encoding.so.1" \
                "$musl/lib/libc.so" "$musl/lib/libmxml.so.1" "$musl/lib/libsqlite3.so.0" \
                "$musl/lua-float/lib/liblua5.1.so.0" "$musl/lua-float/bin/lua5.1"; do
    case $(mips-linux-gnu-readelf -A "$object") in
      *'FP ABI: Soft float'*) ;;
      *) echo "$label: $object is not marked soft-float" >&2; exit 1 ;;
    esac
    fpu=$(mips-linux-gnu-objdump -d "$object" | awk '/^[0-9a-f]+ <.*>:$/ { f = $2 } /\$f[0-9]/ { print f }' |
          sort -u | tr -d '<>:' | tr '\n' ' ')
    [ -z "$fpu" ] || { echo "$label: $object uses the FPU in $fpu" >&2; exit 1; }
  done
  run_lua_suite "$build" "$musl" "$label, 24Kc without FPU" -cpu 24Kc ||
    { cat "$build/lua-suite.log" >&2; exit 1; }
done

# --- the device builds -------------------------------------------------------

# The module alone against a device's own libraries.  The device's store
# stands in as this project's store, cross-built above; its XML library as
# Mini-XML with the input-encoding calls built in.  The module is built once
# against that XML library (it must then use its calls) and once against the
# published one (it must then bring the stand-in), checked for its exports
# and what it links, installed as a device takes it and run by the device's
# interpreter from there.
device=$PWD/build-mips/device
rm -rf "$device"
mkdir -p "$device"/store/lib "$device"/xml/{include,lib/pkgconfig}
cp -P build-mips/float/libphonebook.so* "$device/store/lib/"
mips-linux-gnu-g++ -O2 -fPIC -shared -Wl,-soname,libmxml.so.1 -o "$device/xml/lib/libmxml.so.1" \
  -Wl,--whole-archive "$sysroot/lib/libmxml.a" -Wl,--no-whole-archive \
  -I. platform/mxml_encoding/mxml_encoding.cpp -lpthread
ln -s libmxml.so.1 "$device/xml/lib/libmxml.so"
cp "$sysroot/include/mxml.h" "$device/xml/include/"
sed "s|^prefix=.*|prefix=$device/xml|" "$sysroot/lib/pkgconfig/mxml.pc" \
  > "$device/xml/lib/pkgconfig/mxml.pc"

# What `cmake --install --component device` must put on a device: the
# module and its link under lib/lua/5.1, and the stand-in under lib when the
# XML library lacks the calls; nothing else, everything stripped.
check_device_install() {  # install folder, expected stand-in (yes|no), label
  local root=$1 stand_in=$2 label=$3 expected found file
  expected="lib/lua/5.1/libphonebooklua.so lib/lua/5.1/libphonebooklua.so.1"
  [ "$stand_in" = yes ] && expected="lib/libmxml-encoding.so.1 $expected"
  found=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort | tr '\n' ' ')
  [ "$found" = "$expected " ] ||
    { echo "$label: the device component installs '$found', not '$expected '" >&2; exit 1; }
  for file in $expected; do
    [ -L "$root/$file" ] && continue
    case $(mips-linux-gnu-readelf -S "$root/$file") in
      *.symtab*) echo "$label: $file is installed with its symbol table" >&2; exit 1 ;;
    esac
  done
  return 0
}

device_build() {  # name, sysroot folders (a CMake list), expected stand-in (yes|no)
  local build=$device/build-$1 folders=$2 stand_in=$3 root=$device/install-$1
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-gnu.cmake" -DPBL_DEVICE_BUILD=ON -DPBL_WERROR=ON \
    -DPBL_SYSROOT="$folders" -DPBL_LUA_PREFIX="$sysroot/lua-float" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  cmake --build "$build" -j"$jobs"
  local forbidden='liblua|libsqlite|libphonebook-fake'
  [ "$stand_in" = no ] && forbidden="$forbidden|libmxml-encoding"
  cmake -DLIBRARY="$build/libphonebooklua.so.1" -DSONAME=libphonebooklua.so.1 \
    -DEXPECTED="$PWD/module/exports.txt" -DFORBIDDEN_NEEDED="$forbidden" \
    -P cmake/CheckExports.cmake
  local needed
  needed=$(readelf -d "$build/libphonebooklua.so.1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')
  for library in libphonebook.so.1 libmxml.so.1; do
    case " $needed" in *" $library "*) ;; *) echo "device build $1: $library not linked" >&2; exit 1;; esac
  done
  DESTDIR=$root cmake --install "$build" --component device >/dev/null
  root=$root/usr
  check_device_install "$root" "$stand_in" "device build $1"
  local module=$root/lib/lua/5.1/libphonebooklua.so.1 size installed
  check_needed "$module" "device build $1"
  # The budget holds for the module as strip leaves it; the installed one
  # is smaller still (no .pdr, no .comment).
  mips-linux-gnu-strip -o "$build/stripped.so" "$build/libphonebooklua.so.1"
  size=$(stat -c %s "$build/stripped.so")
  installed=$(stat -c %s "$module")
  echo "mips device build $1: the stripped -Os module is $size bytes (budget $size_budget), $installed as installed"
  if [ "$size" -gt "$size_budget" ]; then
    echo "mips device build $1: the module is $((size - size_budget)) bytes over its budget" >&2
    [ "$size_check" = enforce ] && exit 1
    over_budget+=("device build $1: $size bytes, $((size - size_budget)) over $size_budget")
  fi
  local library_path
  library_path=$(echo "$root;$folders;$sysroot/lua-float" | sed 's|;|/lib:|g')/lib
  LUA_CPATH="$root/lib/lua/5.1/?.so" tests/interpreters/run_in_private_ipc.sh \
    qemu-mips -L /usr/mips-linux-gnu -E LD_LIBRARY_PATH="$library_path" \
    "$sysroot/lua-float/bin/lua5.1" tests/interpreters/scripted_use.lua | grep -q 'scripted use: ok'
  echo "mips device build $1: links $needed- and runs where it was installed"
}
device_build with-device-xml "$device/xml;$device/store;$sysroot" no
device_build with-published-xml "$device/store;$sysroot" yes

if [ ${#over_budget[@]} -gt 0 ]; then
  echo "mips: over the size budget (reported, PBL_MIPS_SIZE_CHECK=$size_check):"
  printf '  %s\n' "${over_budget[@]}"
fi
echo "mips: sysroots, builds and tests took $((SECONDS - start)) s"
