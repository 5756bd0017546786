# Sourced by the scripts that build a Lua 5.1 with single-precision numbers
# as the device has (scripts/mips-sysroot.sh, scripts/host-float-lua.sh).
#
#   make_float_luaconf <unpacked lua5.1 source tree>
#
# edits <tree>/src/luaconf.h: float lua_Number with the matching scan,
# format, conversion and arithmetic macros.  Arguments still travel as
# double through varargs (LUAI_UACNUMBER).  Fails when one of the edits
# did not take (a changed luaconf.h).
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
