# Warnings are errors for every target of this project.
#
# GCC before 13 reports overlapping copies inside inlined std::string
# concatenation ("a" + std::string(b)) at -O3 that cannot happen
# (-Wrestrict); there the warning only blocks Release builds, so it is off.
function(pbl_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wnull-dereference -Wdouble-promotion -Wformat=2
    $<$<CXX_COMPILER_ID:GNU>:-Wmissing-declarations>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
    $<$<CXX_COMPILER_ID:Clang>:-Wmissing-prototypes>)
endfunction()
