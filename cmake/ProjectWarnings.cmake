# Warnings for every target of this project; PBL_WERROR makes them errors
# (on in CI and in scripts/test.sh).
#
# GCC before 13 reports overlapping copies inside inlined std::string
# concatenation ("a" + std::string(b)) at -O3 that cannot happen
# (-Wrestrict); there the warning only blocks Release builds, so it is off.
option(PBL_WERROR "Treat warnings as errors" OFF)
function(pbl_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic $<$<BOOL:${PBL_WERROR}>:-Werror>
    -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wnull-dereference -Wdouble-promotion -Wformat=2
    $<$<CXX_COMPILER_ID:GNU>:-Wmissing-declarations>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
    $<$<CXX_COMPILER_ID:Clang>:-Wmissing-prototypes>)
endfunction()
