# Runs CheckWindowsImports.cmake on a DLL built for Windows Vista and expects
# it to fail, naming the header's subsystem version and each newer import.
#   cmake -DCHECK=<CheckWindowsImports.cmake> <its arguments> -P ExpectImportsRefused.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${CMAKE_COMMAND} "-DFILES=${FILES}" -DOBJDUMP=${OBJDUMP} -DNM=${NM} -DCC=${CC}
          -DWINNT=${WINNT} -DMSVCR70=${MSVCR70} -DWORK=${WORK} -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a DLL built for Vista:\n${output}")
endif()
foreach(named "asks for Windows 0x600 in its header"
              "kernel32.dll!GetTickCount64 is not declared"
              "kernel32.dll!GetSystemTimePreciseAsFileTime came with Windows 0x0602"
              "bcrypt.dll is not a DLL of Windows"
              "msvcrt.dll!strcpy_s is no export of msvcr70.dll")
  string(FIND "${output}" "${named}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the check's report lacks \"${named}\":\n${output}")
  endif()
endforeach()
message(STATUS "refused, naming every newer import")
