# pbl_add_stock_interpreter_tests(name script [args...]): a test
# <name>_<interpreter> for each stock interpreter found (lua5.1, luajit)
# that runs `<interpreter> script args...` over a new store in a private
# IPC namespace, with LUA_CPATH naming the built module (and Lua's default
# path) and PBL_LUA naming the interpreter.  In args, the word
# @INTERPRETER@ stands for the interpreter's path.  A stock interpreter
# cannot load a sanitizer build's module nor one built for another
# machine: no tests then.
find_program(LUA51_INTERPRETER NAMES lua5.1)
find_program(LUAJIT_INTERPRETER NAMES luajit)

function(pbl_add_stock_interpreter_tests name script)
  if(PBL_SANITIZE OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  foreach(interpreter ${LUA51_INTERPRETER} ${LUAJIT_INTERPRETER})
    get_filename_component(interpreter_name ${interpreter} NAME)
    string(REPLACE "@INTERPRETER@" ${interpreter} arguments "${ARGN}")
    add_test(NAME ${name}_${interpreter_name}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/run_over_new_store.sh $<TARGET_FILE:pbstore>
              ${interpreter} ${script} ${arguments})
    set_tests_properties(${name}_${interpreter_name} PROPERTIES
      ENVIRONMENT "LUA_CPATH=${PBL_OUTPUT_DIR}/?.so\;\;;PBL_LUA=${interpreter}")
  endforeach()
endfunction()
