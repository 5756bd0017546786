# The module's layers.  Every header is named from the project root
# ("entry/load.h"), but no target sees the whole root: each folder is
# exposed through a view of its own (a build-tree folder holding one link to
# it), and a target sees only the views of the targets it links.  A layer
# links only the layers below it, so an include of a higher layer's header
# fails to compile.

# pbl_expose_folder(target scope folder): target (and, with PUBLIC or
# INTERFACE, whatever links it) can include the headers of folder.
function(pbl_expose_folder target scope folder)
  set(view ${CMAKE_BINARY_DIR}/layer_views/${target})
  get_filename_component(parent ${view}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${view})
endfunction()

# pbl_as_c_library(target): the target's code is a C library at run time:
# no exceptions, no RTTI, so it needs nothing of the C++ runtime (its
# library containers, guarded function statics and static destructors would
# still call into it; cmake/CheckNeeded.cmake finds those in the linked
# module).  Each function and datum in a section of its own, so that a link
# with --gc-sections drops what nothing uses; on MIPS without the .pdr
# procedure descriptors, which strip keeps and no debugger there reads.
function(pbl_as_c_library target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti
    -ffunction-sections -fdata-sections)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
    target_compile_options(${target} PRIVATE -Wa,-mno-pdr)
  endif()
endfunction()

# pbl_add_layer(target FOLDER folder [SOURCES source...] [USES target...]):
# an object library of the folder's sources (an interface library when it
# has none) that can include its own folder and those of what it USES.
function(pbl_add_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "FOLDER" "SOURCES;USES")
  if(LAYER_SOURCES)
    add_library(${target} OBJECT ${LAYER_SOURCES})
    set(scope PUBLIC)
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    pbl_set_warnings(${target})
    pbl_as_c_library(${target})
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  pbl_expose_folder(${target} ${scope} ${LAYER_FOLDER})
  target_link_libraries(${target} ${scope} ${LAYER_USES})
endfunction()
