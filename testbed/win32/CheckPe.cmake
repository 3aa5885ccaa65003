# Checks a built Windows module with objdump after its link:
#   -DFILE=<module> -DOBJDUMP=<objdump>
#   -DEXPORTS=<a,b,...>        its export table holds exactly these names (none when empty)
#   -DIMPORTS=<dll:fn,...>     it imports each function by name from that DLL
# Names are compared exactly: the notifier plugins' decorated names must reach
# the table unchanged, and the host's must lose their "@N".
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed")
endif()

if(DEFINED EXPORTS)
  set(found "")
  # The lines after "[Ordinal/Name Pointer] Table", up to a blank line, are
  # "\t[   N] name".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" entries "${table}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND found "${name}")
  endforeach()
  list(SORT found)
  string(REPLACE "," ";" wanted "${EXPORTS}")
  list(SORT wanted)
  if(NOT "${found}" STREQUAL "${wanted}")
    message(FATAL_ERROR "${FILE} exports [${found}], expected [${wanted}]")
  endif()
endif()

if(DEFINED IMPORTS)
  # DLL names are compared without regard to case, as Windows does ("WSOCK32.DLL"
  # in one import library, "WSOCK32.dll" in another).
  string(TOLOWER "${dump}" lowered)
  string(REPLACE "," ";" imports "${IMPORTS}")
  foreach(import IN LISTS imports)
    string(REPLACE ":" ";" parts "${import}")
    list(GET parts 0 dll)
    list(GET parts 1 function)
    string(TOLOWER "${dll}" dll_lowered)
    # The DLL's block of the import table runs from its name to the next blank line.
    string(FIND "${lowered}" "dll name: ${dll_lowered}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${FILE} imports nothing from ${dll}")
    endif()
    string(SUBSTRING "${dump}" ${at} -1 block)
    string(FIND "${block}" "\n\n" end)
    string(SUBSTRING "${block}" 0 ${end} block)
    if(NOT block MATCHES "[ \t]${function}\n")
      message(FATAL_ERROR "${FILE} does not import ${function} from ${dll}")
    endif()
  endforeach()
endif()
