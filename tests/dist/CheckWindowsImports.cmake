# Proves that every function a Windows program or DLL imports exists on the
# oldest Windows the build supports, and that its header asks for no later
# Windows, so that the loader there does not refuse it.
#
#   cmake -DFILES=<a.dll;b.exe> -DOBJDUMP=<objdump> -DNM=<nm> -DCC=<MinGW C compiler>
#         -DWINNT=<0x0501> -DMSVCR70=<libmsvcr70.a> -DWORK=<dir> -P CheckWindowsImports.cmake
#
# objdump lists the imports. For the system's API a generated C file takes
# the address of each imported function by its name, and the MinGW compiler
# compiles it with _WIN32_WINNT and WINVER set to WINNT: the headers declare a
# function newer than that version only for newer targets, so a newer import
# does not compile, and the test names it. The probes prove that the headers
# still hide what is newer. The C run-time's imports must be exports of
# msvcr70.dll, whose import library MinGW ships: the Visual C++ 7.0 run-time,
# from which msvcrt.dll of Windows XP (7.0.2600) and Server 2003 was built.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/CheckSupport.cmake)
require(FILES OBJDUMP NM CC WINNT MSVCR70 WORK)

# The DLLs every Windows since XP ships. (bcrypt.dll, for one, came with Vista.)
set(system_dlls kernel32.dll user32.dll gdi32.dll advapi32.dll ws2_32.dll wsock32.dll
    msvcrt.dll crypt32.dll shlwapi.dll shell32.dll ole32.dll comctl32.dll comdlg32.dll)

# Functions that the headers declare at any _WIN32_WINNT although they came
# later, each with the version that brought it: the compile cannot catch
# these, so below that version they are refused by name.
set(declared_for_every_version
  GetSystemTimePreciseAsFileTime=0x0602  # Windows 8
  InterlockedCompareExchange64=0x0600    # kernel32 exports it from Vista on (i686 inlines it)
  GetThreadId=0x0502                     # Server 2003 and XP x64, not XP
  GetCurrentProcessorNumber=0x0502       # the same
  SetThreadStackGuarantee=0x0502)        # the same (Server 2003 SP1)

# Functions that Windows WINNT has although its headers declare them only for
# a later version (a service pack's additions): none imported so far. Add a
# name here only with the service pack that brought it.
set(declared_later_present "")

# Functions newer than XP: each must fail to compile, or the headers do not
# gate by version and the compile would prove nothing.
set(probes GetTickCount64 InitializeSRWLock AcquireSRWLockExclusive
    InitializeConditionVariable CancelIoEx)

# Every import of one PE file, as "dll!function" (the DLL's name in lower
# case), from objdump's import tables; and the Windows version its header asks
# for (the subsystem version, which the loader compares with its own), as a
# number like _WIN32_WINNT's.
function(read_pe file imports_out version_out)
  run(dump ${OBJDUMP} -p ${file})
  string(REGEX MATCH "\nMajorSubsystemVersion\t+([0-9]+)\nMinorSubsystemVersion\t+([0-9]+)"
         _ "${dump}")
  if(CMAKE_MATCH_1 STREQUAL "")
    set(${version_out} "" PARENT_SCOPE)
  else()
    math(EXPR version "(${CMAKE_MATCH_1} << 8) + ${CMAKE_MATCH_2}")
    set(${version_out} "${version}" PARENT_SCOPE)
  endif()
  # Only the import tables: from their heading to the next heading.
  string(FIND "${dump}" "\nThe Import Tables" at)
  if(at LESS 0)
    set(${imports_out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${dump}" ${at} -1 dump)
  string(REGEX REPLACE "\n[^\t\n ].*$" "" dump "${dump}")
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(imports "")
  set(dll "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\tDLL Name: (.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
    elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([^ \t<]+)$")
      list(APPEND imports "${dll}!${CMAKE_MATCH_1}")
    elseif(dll AND line MATCHES "^\t[0-9a-f]+\t")
      list(APPEND imports "${dll}!(by ordinal: ${line})")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES imports)
  set(${imports_out} "${imports}" PARENT_SCOPE)
endfunction()

# --- The imports of every file ----------------------------------------------------
set(all_imports "")
math(EXPR winnt_number "${WINNT}")
foreach(file IN LISTS FILES)
  read_pe(${file} imports subsystem)
  if(NOT imports)
    fail("${file}: objdump shows no imports (kernel32.dll at least)")
  endif()
  if(NOT subsystem)
    fail("${file}: objdump shows no subsystem version")
  elseif(subsystem GREATER winnt_number)
    math(EXPR subsystem "${subsystem}" OUTPUT_FORMAT HEXADECIMAL)
    fail("${file} asks for Windows ${subsystem} in its header (subsystem version), newer than ${WINNT}")
  endif()
  foreach(import IN LISTS imports)
    list(APPEND all_imports "${import}")
    string(MAKE_C_IDENTIFIER "importers_${import}" key)
    get_filename_component(name ${file} NAME)
    list(APPEND ${key} ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES all_imports)

# msvcrt.dll's functions of Windows XP: the exports of msvcr70.dll.
run(msvcr70_symbols ${NM} ${MSVCR70})
string(REGEX MATCHALL " __imp__[^ @\n]+\n" msvcr70 "${msvcr70_symbols}")
list(TRANSFORM msvcr70 REPLACE "^ __imp__(.*)\n$" "\\1")
if(NOT "fopen" IN_LIST msvcr70)
  fail("${NM} ${MSVCR70} shows no C run-time (fopen at least)")
endif()

# --- Each import judged -------------------------------------------------------------
file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/imports-${WINNT}.c)
set(text [=[
/* Generated by CheckWindowsImports.cmake: the address of every imported
   function of the system's API, by its declared name, one per line. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <shlwapi.h>
#include <shellapi.h>
#include <commctrl.h>
#include <commdlg.h>
]=])
string(REGEX MATCHALL "\n" newlines "${text}")
list(LENGTH newlines line_number)
math(EXPR line_number "${line_number} + 1")
set(compiled 0)
foreach(import IN LISTS all_imports)
  string(REGEX MATCH "^([^!]+)!(.*)$" _ "${import}")
  set(dll "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  string(MAKE_C_IDENTIFIER "importers_${import}" key)
  list(JOIN ${key} ", " importers)
  set(newer_than "is newer than Windows ${WINNT} (imported by ${importers})")
  if(NOT dll IN_LIST system_dlls)
    fail("${dll} is not a DLL of Windows ${WINNT} (imported by ${importers})")
  elseif(name MATCHES "^\\(by ordinal")
    fail("${dll} is imported ${name}, which no header can check (imported by ${importers})")
  elseif(dll STREQUAL "msvcrt.dll")
    if(NOT name IN_LIST msvcr70)
      fail("${import} is no export of msvcr70.dll, so it ${newer_than}")
    endif()
  else()
    set(refused FALSE)
    foreach(entry IN LISTS declared_for_every_version)
      string(REPLACE "=" ";" entry "${entry}")
      list(GET entry 0 newer_name)
      list(GET entry 1 version)
      math(EXPR version_number "${version}")
      if(name STREQUAL newer_name AND winnt_number LESS version_number)
        fail("${import} came with Windows ${version}, so it ${newer_than}")
        set(refused TRUE)
      endif()
    endforeach()
    if(NOT refused AND NOT name IN_LIST declared_later_present)
      string(APPEND text "const void *const zk_import_${line_number} = (const void *)&${name};\n")
      set(entry_${line_number} "${import}")
      math(EXPR line_number "${line_number} + 1")
      math(EXPR compiled "${compiled} + 1")
    endif()
  endif()
endforeach()
file(WRITE ${source} "${text}")

set(compile ${CMAKE_COMMAND} -E env LC_ALL=C ${CC} -std=gnu11 -fsyntax-only -w
    -D_WIN32_WINNT=${WINNT} -DWINVER=${WINNT})
execute_process(COMMAND ${compile} ${source} RESULT_VARIABLE result ERROR_VARIABLE errors
                OUTPUT_QUIET)
if(NOT result EQUAL 0)
  string(REPLACE ";" "," errors "${errors}")
  string(REPLACE "\n" ";" error_lines "${errors}")
  set(named "")
  foreach(line IN LISTS error_lines)
    if(line MATCHES "imports-[^:]*\\.c:([0-9]+):[0-9]+: error: (.*)$")
      set(at ${CMAKE_MATCH_1})
      set(message "${CMAKE_MATCH_2}")
      if(DEFINED entry_${at} AND NOT at IN_LIST named)
        list(APPEND named ${at})
        set(import "${entry_${at}}")
        string(MAKE_C_IDENTIFIER "importers_${import}" key)
        list(JOIN ${key} ", " importers)
        fail("${import} is not declared for Windows ${WINNT}, so it is newer (imported by ${importers}): ${message}")
      endif()
    endif()
  endforeach()
  if(NOT named)
    fail("${source} does not compile: ${errors}")
  endif()
endif()

# The probes, one per line of a file of their own: every line must fail.
set(probe_source ${WORK}/probes-${WINNT}.c)
set(probe_text "#include <windows.h>\n")
foreach(probe IN LISTS probes)
  string(APPEND probe_text "const void *const zk_probe_${probe} = (const void *)&${probe};\n")
endforeach()
file(WRITE ${probe_source} "${probe_text}")
execute_process(COMMAND ${compile} ${probe_source} OUTPUT_QUIET ERROR_VARIABLE probe_errors
                RESULT_VARIABLE probe_result)
set(line_number 2)
foreach(probe IN LISTS probes)
  if(NOT probe_errors MATCHES "probes-[^:]*\\.c:${line_number}:[0-9]+: error")
    fail("the headers declare ${probe} (Windows Vista) at _WIN32_WINNT ${WINNT}: the compile proves nothing")
  endif()
  math(EXPR line_number "${line_number} + 1")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "imports newer than Windows ${WINNT}:\n  ${text}")
endif()
list(LENGTH all_imports count)
message(STATUS "all ${count} imports of ${FILES} are on Windows ${WINNT} (${compiled} compiled against its headers, the rest msvcrt.dll's)")
