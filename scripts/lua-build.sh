# Sourced by the scripts that build Lua 5.1 from Debian's source package
# (scripts/mips-sysroot.sh for the device, scripts/host-float-lua.sh for
# this machine); each function fails when a step fails.
#
#   make_float_luaconf <tree>
#       edits <tree>/src/luaconf.h for single-precision numbers, as the
#       device's Lua has them: float lua_Number with the matching scan,
#       format, conversion and arithmetic macros.  Arguments still travel
#       as double through varargs (LUAI_UACNUMBER).  Fails when one of the
#       edits did not take (a changed luaconf.h).
#   compile_lua <tree> <triplet> <jobs> <rpath> <compiler and its flags...>
#       builds <tree>/src/liblua5.1.so.0 and the interpreter lua5.1, which
#       finds the library at rpath; a plain C build, errors are longjmp
#   install_lua <tree> <prefix> <description>
#       installs bin/lua5.1, lib/liblua5.1.so.0, include/ and
#       lib/pkgconfig/lua5.1.pc into prefix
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
    grep -qF "$expected" "$conf" || { echo "luaconf.h: could not set $expected" >&2; return 1; }
  done
}

compile_lua() {
  local tree=$1 triplet=$2 jobs=$3 rpath=$4 core
  shift 4
  # Debian's luaconf.h takes the multiarch triplet from this header.
  printf '#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH "%s"\n#endif\n' \
    "$triplet" > "$tree/src/lua5.1-deb-multiarch.h"
  core=$(cd "$tree/src" && ls l*.c | grep -v -x -e lua.c -e luac.c)
  (cd "$tree/src" &&
   printf '%s\n' $core | xargs -P "$jobs" -I{} "$@" -DLUA_USE_POSIX -DLUA_USE_DLOPEN -c {} &&
   "$@" -shared -Wl,-soname,liblua5.1.so.0 -o liblua5.1.so.0 ${core//.c/.o} -lm -ldl &&
   "$@" -DLUA_USE_POSIX -DLUA_USE_DLOPEN -o lua5.1 lua.c liblua5.1.so.0 -lm -ldl -Wl,-rpath,"$rpath")
}

install_lua() {
  local tree=$1 prefix=$2 description=$3
  mkdir -p "$prefix"/{bin,include,lib/pkgconfig}
  cp "$tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua5.1-deb-multiarch.h} "$tree/etc/lua.hpp" "$prefix/include/"
  cp "$tree/src/liblua5.1.so.0" "$prefix/lib/"
  ln -s liblua5.1.so.0 "$prefix/lib/liblua5.1.so"
  cp "$tree/src/lua5.1" "$prefix/bin/"
  cat > "$prefix/lib/pkgconfig/lua5.1.pc" <<EOF
prefix=$prefix
Name: Lua
Description: $description
Version: 5.1.5
Libs: -L\${prefix}/lib -llua5.1
Libs.private: -lm -ldl
Cflags: -I\${prefix}/include
EOF
}
