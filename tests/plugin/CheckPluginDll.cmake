# Checks the built zamkowiec.dll with the MinGW binutils:
#  - a DLL in the PE format of its architecture (PE32 for i386, PE32+ for
#    x86-64);
#  - no exported function (the export table empty or absent);
#  - the ".info" data section holding the name at offset 0, the version at
#    offset 10 and the Windows-1250 description from offset 17, three
#    NUL-terminated strings and nothing after them but padding;
#  - the resources 9000 and 9015 (dialogs), 9010, 9013, 9016 (icons) and 9014
#    (bitmap);
#  - imports from system DLLs only: the C++ and GCC run-times and winpthreads
#    are linked in, not needed beside it.
#   cmake -DDLL=<zamkowiec.dll> -DOBJDUMP=<objdump> -DOBJCOPY=<objcopy>
#         -DARCH=i686|x86_64 -DWORK=<dir> -P CheckPluginDll.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/CheckSupport.cmake)

if(ARCH STREQUAL "i686")
  set(bfd_format "pei-i386")
  set(magic "010b\t\\(PE32\\)")
elseif(ARCH STREQUAL "x86_64")
  set(bfd_format "pei-x86-64")
  set(magic "020b\t\\(PE32\\+\\)")
else()
  message(FATAL_ERROR "ARCH must be i686 or x86_64, not '${ARCH}'")
endif()

# --- Format -------------------------------------------------------------------
run(header ${OBJDUMP} -f ${DLL})
if(NOT header MATCHES "file format ${bfd_format}\n")
  fail("not ${bfd_format}: ${header}")
endif()
run(private ${OBJDUMP} -p ${DLL})
if(NOT private MATCHES "\nMagic\t+${magic}")
  fail("the optional header's magic is not ${magic}")
endif()
# IMAGE_FILE_DLL
if(NOT private MATCHES "\n\tDLL\n")
  fail("the image is not marked as a DLL")
endif()

# --- No exports ---------------------------------------------------------------
if(private MATCHES "There is an export table")
  string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" _ "${private}")
  set(address_entries "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)" _ "${private}")
  set(name_entries "${CMAKE_MATCH_1}")
  if(NOT address_entries MATCHES "^0+$" OR NOT name_entries MATCHES "^0+$")
    fail("the export table has entries (addresses: ${address_entries}, names: ${name_entries})")
  endif()
endif()

# --- The .info section ----------------------------------------------------------
run(sections ${OBJDUMP} -h ${DLL})
if(NOT sections MATCHES "\\.info +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9*]+\n[ \t]+CONTENTS, ALLOC, LOAD, READONLY, DATA")
  fail("no read-only data section .info")
endif()
file(MAKE_DIRECTORY ${WORK})
set(info ${WORK}/info-${ARCH}.bin)
run(_ ${OBJCOPY} -O binary --only-section=.info ${DLL} ${info})
file(READ ${info} bytes HEX)
# "Zamkowiec" NUL at 0, "0.4.14" NUL at 10, "Autorzy: zespół" in Windows-1250
# at 17.
string(JOIN "" head "5a616d6b6f776965630030" "2e342e313400" "4175746f727a793a207a657370f3b3")
string(LENGTH "${head}" head_length)
string(SUBSTRING "${bytes}" 0 ${head_length} start)
if(NOT start STREQUAL head)
  fail(".info starts with ${start}, not ${head}")
endif()
# Exactly three strings: the description's NUL is the third, and after it the
# section holds only padding.
string(LENGTH "${bytes}" total)
set(nuls 0)
set(end -1)
math(EXPR last "${total} - 2")
if(last LESS 0)
  set(last 0)
  set(bytes "ff")  # no section at all: no strings either
endif()
foreach(at RANGE 0 ${last} 2)
  string(SUBSTRING "${bytes}" ${at} 2 byte)
  if(byte STREQUAL "00")
    math(EXPR nuls "${nuls} + 1")
    if(nuls EQUAL 3)
      set(end ${at})
      break()
    endif()
  endif()
endforeach()
if(end LESS 0)
  fail(".info does not hold three NUL-terminated strings")
else()
  math(EXPR after "${end} + 2")
  string(SUBSTRING "${bytes}" ${after} -1 padding)
  if(NOT padding MATCHES "^(00)*$")
    fail(".info has more than the three strings: ${padding}")
  endif()
  math(EXPR description_length "(${end} - 34) / 2")
  if(description_length LESS 100)
    fail("the description is only ${description_length} bytes long")
  endif()
endif()

# --- Resources ------------------------------------------------------------------
# objdump prints the resource directory as a tree: types, then names, then
# languages, each level indented further.
string(FIND "${private}" "The .rsrc Resource Directory section:" rsrc_at)
if(rsrc_at LESS 0)
  fail("no resource directory")
else()
  string(SUBSTRING "${private}" ${rsrc_at} -1 rsrc)
  string(REPLACE "\n" ";" rsrc_lines "${rsrc}")
  set(type_indent "")
  set(type "")
  set(found "")
  foreach(line IN LISTS rsrc_lines)
    if(line MATCHES "^[0-9a-f]+( +)Entry: ID: 0x([0-9a-f]+)")
      string(LENGTH "${CMAKE_MATCH_1}" indent)
      math(EXPR id "0x${CMAKE_MATCH_2}")
      if(type_indent STREQUAL "" OR indent EQUAL type_indent)
        set(type_indent ${indent})
        math(EXPR name_indent "${indent} + 2")
        set(type ${id})
      elseif(indent EQUAL name_indent)
        list(APPEND found "${type}:${id}")
      endif()
    elseif(NOT line MATCHES "^[0-9a-f]+ " AND NOT line MATCHES "Resource Directory section")
      break()  # the end of the tree
    endif()
  endforeach()
  # RT_DIALOG 5, RT_GROUP_ICON 14, RT_BITMAP 2.
  foreach(wanted 5:9000 5:9015 14:9010 14:9013 14:9016 2:9014)
    if(NOT wanted IN_LIST found)
      fail("resource ${wanted} (type:id) is missing; found ${found}")
    endif()
  endforeach()
endif()

# --- Imports --------------------------------------------------------------------
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${private}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOLOWER)
if(NOT imports)
  fail("no imported DLL found (kernel32.dll at least)")
endif()
set(system_dlls kernel32.dll user32.dll gdi32.dll advapi32.dll ws2_32.dll wsock32.dll msvcrt.dll
    crypt32.dll bcrypt.dll shlwapi.dll)
foreach(imported IN LISTS imports)
  if(NOT imported IN_LIST system_dlls)
    fail("imports ${imported}, which is not a system DLL")
  endif()
endforeach()

# --- Nothing of the plugin's in the exit table ------------------------------------
# Every process detach runs the DLL's exit table, also at process end, where a
# destructor may meet a lock or heap state that a thread killed by ExitProcess
# left behind: no function of the plugin's own (namespace zk) registers
# anything there. With the MinGW run-times a function-local std::mutex is
# initialised at run time and destroyed through atexit (glibc's is trivially
# destructible, so the Linux build cannot show it). Needs the symbol table; a
# stripped DLL is not checked here.
file(MAKE_DIRECTORY ${WORK})
set(disassembly ${WORK}/disassembly-${ARCH}.txt)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${DLL} OUTPUT_FILE ${disassembly}
                RESULT_VARIABLE disassembled)
if(disassembled EQUAL 0)
  file(STRINGS ${disassembly} lines
       REGEX "^[0-9a-f]+ <[^>]+>:$|call[ \t]+[0-9a-f]+ <_*(atexit|_onexit|__cxa_atexit)>")
  set(function "")
  set(registrars "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
      set(function "${CMAKE_MATCH_1}")
    elseif(function MATCHES "^_?_ZZ?N2zk")
      list(APPEND registrars "${function}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES registrars)
  if(registrars)
    list(JOIN registrars ", " registrar_text)
    fail("the plugin's own functions register destructors in the exit table: ${registrar_text}")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(JOIN imports ", " import_text)
message(STATUS "${ARCH} DLL: no exports; .info in place; resources ${found}; imports ${import_text}")
