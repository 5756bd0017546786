# Warnings for every target of this project; PBL_WERROR makes them errors
# (on in CI and in scripts/test.sh).
option(PBL_WERROR "Treat warnings as errors" OFF)
function(pbl_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic $<$<BOOL:${PBL_WERROR}>:-Werror>
    -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wnull-dereference -Wdouble-promotion -Wformat=2
    $<$<CXX_COMPILER_ID:GNU>:-Wmissing-declarations>
    $<$<CXX_COMPILER_ID:Clang>:-Wmissing-prototypes>)
endfunction()
