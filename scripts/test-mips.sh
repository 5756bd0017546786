#!/usr/bin/env bash
# The device's platform: builds the big-endian MIPS sysroot (cached in
# build-mips/sysroot), cross-builds the module, the store, pbstore and every
# test against each of its two Lua 5.1 builds (double and single-precision
# numbers) and runs the whole suite under qemu-mips, the fuzz corpus replay
# and the memory-exhaustion sweeps included.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
sysroot=$PWD/build-mips/sysroot
start=$SECONDS

PBL_JOBS=$jobs scripts/mips-sysroot.sh "$sysroot"
for numbers in double float; do
  build=build-mips/$numbers
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-gnu.cmake" \
    -DPBL_SYSROOT="$sysroot" -DPBL_LUA_PREFIX="$sysroot/lua-$numbers" \
    -DPBL_BUILD_TESTS=ON -DPBL_BUILD_BENCH=OFF -DPBL_WERROR=ON >/dev/null
  cmake --build "$build" -j"$jobs"
  # The module really is a big-endian 32-bit MIPS object.
  module=$(readlink -f "$build/libphonebooklua.so.1")
  file -L "$module" | grep -q 'ELF 32-bit MSB .*MIPS' || {
    echo "not a big-endian 32-bit MIPS object: $(file -L "$module")" >&2
    exit 1
  }
  echo "mips ($numbers numbers): $(file -L "$module" | cut -d, -f1-3)"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 -LE timing
  ctest --test-dir "$build" --output-on-failure --timeout 300 -L timing
done

# The device build: the module alone against a device's own libraries.  The
# device's store stands in as this project's store, cross-built above; its
# XML library as Mini-XML with the input-encoding calls built in.  The module
# is built once against that XML library (it must then use its calls) and
# once against the published one (it must then bring the stand-in), checked
# for its exports and what it links, and run by the device's interpreter.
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

device_build() {  # name, sysroot folders (a CMake list), expected stand-in (yes|no)
  local build=$device/build-$1 folders=$2 stand_in=$3
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mips-linux-gnu.cmake" -DPBL_DEVICE_BUILD=ON -DPBL_WERROR=ON \
    -DPBL_SYSROOT="$folders" -DPBL_LUA_PREFIX="$sysroot/lua-float" >/dev/null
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
  if [ "$stand_in" = yes ] && [ ! -f "$build/libmxml-encoding.so.1" ]; then
    echo "device build $1: the input-encoding stand-in is missing" >&2
    exit 1
  fi
  local library_path
  library_path=$(echo "$folders;$sysroot/lua-float" | sed 's|;|/lib:|g')/lib
  LUA_CPATH="$build/?.so" tests/interpreters/run_in_private_ipc.sh \
    qemu-mips -L /usr/mips-linux-gnu -E LD_LIBRARY_PATH="$library_path" \
    "$sysroot/lua-float/bin/lua5.1" tests/interpreters/scripted_use.lua | grep -q 'scripted use: ok'
  echo "mips device build $1: links $needed- and runs"
}
device_build with-device-xml "$device/xml;$device/store;$sysroot" no
device_build with-published-xml "$device/store;$sysroot" yes

echo "mips: sysroot, builds and tests took $((SECONDS - start)) s"
