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

# pbl_without_cxx_runtime(target): the target's code needs nothing of the
# C++ runtime: no exceptions, no RTTI.  Its library containers, function
# statics with guards and static destructors would still call into it;
# cmake/CheckNeeded.cmake finds those in the linked module.
function(pbl_without_cxx_runtime target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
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
    pbl_without_cxx_runtime(${target})
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  pbl_expose_folder(${target} ${scope} ${LAYER_FOLDER})
  target_link_libraries(${target} ${scope} ${LAYER_USES})
endfunction()
