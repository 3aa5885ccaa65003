# Checks the built plugin library: it exports nothing of its own (only what the
# toolchain itself may define), and its ".info" section holds the name at
# offset 0, the version at offset 10 and the description from offset 17.
#   cmake -DLIBRARY=<libzamkowiec.so> -DNM=<nm> -DOBJCOPY=<objcopy> -DWORK=<dir> -P CheckPluginLibrary.cmake

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE exported RESULT_VARIABLE nm_result ERROR_VARIABLE nm_error)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed: ${nm_error}")
endif()
string(REPLACE "\n" ";" lines "${exported}")
set(ours "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^.* " "" symbol "${line}")
  # Symbols a linker or a sanitizer runtime may add to any shared object.
  if(NOT symbol MATCHES "^(_init|_fini|_edata|_end|__bss_start|__(asan|ubsan|tsan|sanitizer|lsan)_.*)$")
    list(APPEND ours "${symbol}")
  endif()
endforeach()
if(ours)
  message(FATAL_ERROR "the plugin exports symbols: ${ours}")
endif()

file(MAKE_DIRECTORY ${WORK})
set(info ${WORK}/info.bin)
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.info ${LIBRARY} ${info}
  RESULT_VARIABLE objcopy_result ERROR_VARIABLE objcopy_error)
if(NOT objcopy_result EQUAL 0)
  message(FATAL_ERROR "objcopy failed: ${objcopy_error}")
endif()
file(READ ${info} bytes HEX)
# "Zamkowiec" NUL "0.4.14" NUL "Autorzy: "
set(head "5a616d6b6f776965630030" "2e342e313400" "4175746f727a793a20")
string(JOIN "" head ${head})
string(LENGTH "${head}" head_length)
string(SUBSTRING "${bytes}" 0 ${head_length} start)
if(NOT start STREQUAL head)
  message(FATAL_ERROR ".info starts with ${start}, not ${head}")
endif()
# One description, ending in its NUL at the end of the section.
string(LENGTH "${bytes}" total)
math(EXPR last "${total} - 2")
string(SUBSTRING "${bytes}" ${last} 2 final)
if(NOT final STREQUAL "00")
  message(FATAL_ERROR ".info does not end with the description's NUL")
endif()
message(STATUS "exports nothing; .info block in place (${total} hex digits)")
