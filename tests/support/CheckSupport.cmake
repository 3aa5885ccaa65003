# What the check scripts of the tests share (cmake -P).
#
# require(<var>...): stops unless each variable is set and not empty.
# fail(<text>): records a failure; the script reports them all at its end.
# run(<out> <command>...): runs a command, stops when it fails, sets <out>
#   to its standard output.
macro(require)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "${var} is not set")
    endif()
  endforeach()
endmacro()

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE result
                  ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}): ${output}${error}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()
