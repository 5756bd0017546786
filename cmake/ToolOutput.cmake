# pbl_tool_output(var tool arg...): runs the tool and sets var to what it
# printed; the calling script fails when the tool does.
function(pbl_tool_output var tool)
  execute_process(COMMAND ${tool} ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} ${ARGN} failed")
  endif()
  set(${var} "${output}" PARENT_SCOPE)
endfunction()
