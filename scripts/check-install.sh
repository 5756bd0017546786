#!/usr/bin/env bash
# Installs into scratch places and uses what was installed, from a plain
# lua5.1, in a private IPC namespace:
#   1. cmake --install --prefix P (the module under P/lib/lua/5.1),
#   2. a build for Lua's own prefix (/usr) installed with DESTDIR (the
#      module in lua5.1's INSTALL_CMOD),
#   3. luarocks make into a tree of its own, from a copy of the sources.
# Each: the files are there, no run path or launcher names the build or
# source folder, the module loads and works over the installed store, and
# pbstore and pbl run.  Builds in build-install (Release, no tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
build="$root/build-install"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-install: $*" >&2; exit 1; }

# No installed ELF file's run path, and no installed text, names a folder
# of the checkout.
check_no_build_paths() {
  local tree=$1 file
  while IFS= read -r -d '' file; do
    if readelf -d "$file" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$root"; then
      fail "$file has a run path into $root: $(readelf -d "$file" | grep -E 'R(UN)?PATH')"
    fi
  done < <(find "$tree" -type f -print0)
  if grep -rlF "$root" "$tree" >/dev/null; then
    fail "installed files name $root: $(grep -rlF "$root" "$tree" | head -n 3)"
  fi
}

# The module of cmod_dir (with pbstore and, when given, pbl of bin_dir)
# loads from a plain lua5.1 and works over the installed store.
check_use() {
  local what=$1 cmod_dir=$2 bin_dir=$3 with_client=$4
  [ -f "$cmod_dir/libphonebooklua.so" ] || fail "$what: no module in $cmod_dir"
  local store
  store=$(ldd "$cmod_dir/libphonebooklua.so" | sed -n 's/.*libphonebook\.so\.1 => \([^ ]*\).*/\1/p')
  case "$store" in
    "$scratch"/*) ;;
    *) fail "$what: the module does not find the installed store library (found '$store')" ;;
  esac
  local session="$scratch/session.sh"
  cat >"$session" <<SESSION
set -e
"$bin_dir/pbstore" --help >/dev/null
"$bin_dir/pbstore" init >/dev/null
LUA_CPATH="$cmod_dir/?.so;;" lua5.1 -e '
  local pb = require "libphonebooklua"
  assert(type(pb) == "table", "require gave " .. tostring(pb))
  local rc, book = pb.create_book("Installed", -1)
  assert(rc == 0 and pb.write_entry({name = "Ada", numbers = {{number = "1"}}}, book) == 0)
  assert(pb.read_entry(0, book).name == "Ada")
  print("module ok")'
if [ "$with_client" = yes ]; then "$bin_dir/pbl" list --book 1 | grep -q Ada && echo "pbl ok"; fi
"$bin_dir/pbstore" check >/dev/null
SESSION
  local out
  out=$("$root/tests/interpreters/run_in_private_ipc.sh" sh "$session") || fail "$what: $out"
  echo "$out" | grep -q "module ok" || fail "$what: $out"
  if [ "$with_client" = yes ]; then echo "$out" | grep -q "pbl ok" || fail "$what: pbl: $out"; fi
  echo "check-install: $what: ok"
}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPBL_BUILD_TESTS=OFF \
  -DPBL_BUILD_BENCH=OFF -DPBL_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr/local >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

# 1. Any prefix.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pbstore bin/pbl include/phonebook.h lib/libphonebook.so.1 \
            share/doc/libphonebooklua/reference.md share/libphonebooklua/client/phonebook.lua \
            share/lua/5.1/pbcore/fields.lua; do
  [ -e "$prefix/$file" ] || fail "prefix: $file was not installed"
done
check_no_build_paths "$prefix"
check_use "cmake --install --prefix" "$prefix/lib/lua/5.1" "$prefix/bin" yes

# 2. Lua's own prefix: lua5.1's INSTALL_CMOD.
cmod=$(pkg-config --variable=INSTALL_CMOD lua5.1)
lua_prefix=$(pkg-config --variable=prefix lua5.1)
cmake -S "$root" -B "$build" -DCMAKE_INSTALL_PREFIX="$lua_prefix" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
DESTDIR="$scratch/destdir" cmake --install "$build" >/dev/null
check_no_build_paths "$scratch/destdir"
check_use "INSTALL_CMOD ($cmod) with DESTDIR" "$scratch/destdir$cmod" "$scratch/destdir$lua_prefix/bin" yes

# 3. The rock, built from a copy of the sources (luarocks builds in place).
mkdir "$scratch/src"
(cd "$root" && tar --exclude='./build*' --exclude=./.git --exclude=node_modules -cf - .) | tar -xf - -C "$scratch/src"
(cd "$scratch/src" && luarocks --tree "$scratch/rocks" make libphonebooklua-1.0-1.rockspec \
   >"$scratch/rock.log" 2>&1) || { cat "$scratch/rock.log"; fail "luarocks make failed"; }
check_no_build_paths "$scratch/rocks"
[ -f "$scratch/rocks/share/lua/5.1/pbcore/fields.lua" ] || fail "luarocks make: the core was not installed"
check_use "luarocks make" "$scratch/rocks/lib/lua/5.1" "$scratch/rocks/bin" no
