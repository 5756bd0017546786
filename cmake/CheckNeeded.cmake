# Checks what a shared library needs at run time: every NEEDED entry of its
# dynamic table matches one of the allowed patterns, and (with
# NO_CXX_RUNTIME) it leaves no symbol of the C++ runtime to be found at
# load time, which a library linked without libstdc++ would otherwise fail
# on only when it is loaded.
#   cmake -DLIBRARY=<file> [-DALLOWED=<regex;regex...>] [-DNO_CXX_RUNTIME=ON]
#         [-DRUNTIME_ALLOWED=<regex;regex...>]
#         [-DREADELF=<readelf>] [-DNM=<nm>] -P cmake/CheckNeeded.cmake
# Each pattern must match a whole entry.  The default ALLOWED is the
# module's: the C library (glibc or musl), libm, the dynamic loader,
# Mini-XML, the phonebook store and the Mini-XML encoding stand-in.
# EXTRA_ALLOWED adds patterns to whichever list is used (a sanitizer's
# runtime, say).  RUNTIME_ALLOWED names C++ runtime symbols (patterns
# again) that instrumentation, not the library's code, refers to.
include(${CMAKE_CURRENT_LIST_DIR}/ToolOutput.cmake)
if(NOT DEFINED LIBRARY)
  message(FATAL_ERROR "CheckNeeded: LIBRARY is not set")
endif()
if(NOT DEFINED ALLOWED)
  set(ALLOWED
    "libc\\.so(\\.[0-9]+)?"
    "libm\\.so(\\.[0-9]+)?"
    "ld-linux[-a-z0-9_.]*\\.so(\\.[0-9]+)?"
    "ld\\.so\\.[0-9]+"
    "ld-musl-[a-z0-9_]+(-sf)?\\.so\\.1"
    "libmxml\\.so(\\.[0-9]+)?"
    "libphonebook\\.so(\\.[0-9]+)?"
    "libmxml-encoding\\.so(\\.[0-9]+)?")
endif()
list(APPEND ALLOWED ${EXTRA_ALLOWED})
if(NOT DEFINED READELF)
  set(READELF readelf)
endif()
if(NOT DEFINED NM)
  set(NM nm)
endif()

# Sets out to TRUE when name matches one of the patterns as a whole.
function(pbl_matches_one out name)
  set(found FALSE)
  foreach(pattern IN LISTS ARGN)
    if(name MATCHES "^(${pattern})$")
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

pbl_tool_output(dynamic ${READELF} -d ${LIBRARY})
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" entries "${dynamic}")
set(needed "")
set(refused "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "Shared library: \\[([^]]*)\\]" "\\1" name "${entry}")
  list(APPEND needed ${name})
  pbl_matches_one(allowed_entry ${name} ${ALLOWED})
  if(NOT allowed_entry)
    list(APPEND refused ${name})
  endif()
endforeach()
if(refused)
  message(FATAL_ERROR "${LIBRARY} needs what it must not: ${refused}\n  NEEDED: ${needed}")
endif()

if(NO_CXX_RUNTIME)
  pbl_tool_output(undefined ${NM} -D --undefined-only ${LIBRARY})
  string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
  set(runtime "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^ *[A-Za-z] +" "" name "${line}")
    string(REGEX REPLACE "@.*" "" name "${name}")
    # __cxa_finalize and __cxa_atexit belong to the C library.
    if(name MATCHES "^(_Z|__cxa_|__gxx_|_Unwind_)" AND NOT name MATCHES "^__cxa_(finalize|atexit)$")
      pbl_matches_one(instrumentation ${name} ${RUNTIME_ALLOWED})
      if(NOT instrumentation)
        list(APPEND runtime ${name})
      endif()
    endif()
  endforeach()
  if(runtime)
    message(FATAL_ERROR "${LIBRARY} calls into the C++ runtime: ${runtime}")
  endif()
endif()
message(STATUS "${LIBRARY} needs: ${needed}")
