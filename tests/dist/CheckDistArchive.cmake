# Checks the release archive that the i686 build made: unpacked with Info-ZIP's
# unzip, it holds exactly the five files, its CRCs and SHA256SUMS hold, the DLL
# and the tool are byte for byte the ones built here (the files the tests
# ran), the archive's name carries the DLL's .info version, and the notes have
# CR LF line ends and the right code page (INSTALL.txt ASCII, CZYTAJ.TXT
# Windows-1250, both read back equal to their sources).
#
# The notes state the processor the binaries need: when their code holds
# instructions that the P6 (i686) class brought (CMOV, FCMOV, FCOMI, FUCOMI;
# the compiler and the MinGW run-time libraries use them), both notes must
# say so, in the words checked below.
#
#   cmake -DSTAMP=<dist/archive.txt> -DDLL=<zamkowiec.dll> -DTOOL=<zamkowiec-tool.exe>
#         -DINSTALL_NOTE=<INSTALL.txt> -DPOLISH_NOTE=<CZYTAJ.TXT> -DUNZIP=<unzip>
#         -DSHA256SUM=<sha256sum> -DICONV=<iconv> -DOBJCOPY=<objcopy> -DOBJDUMP=<objdump>
#         -DGREP=<grep> -DWORK=<dir> -P CheckDistArchive.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/CheckSupport.cmake)
require(STAMP DLL TOOL INSTALL_NOTE POLISH_NOTE UNZIP SHA256SUM ICONV OBJCOPY OBJDUMP GREP WORK)

if(NOT EXISTS ${STAMP})
  message(FATAL_ERROR "${STAMP} is missing: the build makes the archive (target zk_dist)")
endif()
file(STRINGS ${STAMP} archive LIMIT_COUNT 1)
if(NOT EXISTS "${archive}")
  message(FATAL_ERROR "the archive ${archive} named by ${STAMP} is missing")
endif()
get_filename_component(archive_name ${archive} NAME)

# --- Listing and integrity ----------------------------------------------------------
run(listing ${UNZIP} -Z1 ${archive})
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
list(SORT listing)
set(expected CZYTAJ.TXT INSTALL.txt SHA256SUMS zamkowiec-tool.exe zamkowiec.dll)
if(NOT listing STREQUAL expected)
  fail("${archive_name} holds ${listing}, not ${expected}")
endif()
run(_ ${UNZIP} -tq ${archive})

set(unpacked ${WORK}/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
run(_ ${UNZIP} -q ${archive} -d ${unpacked})

# --- The built files, unchanged -------------------------------------------------
foreach(pair "zamkowiec.dll=${DLL}" "zamkowiec-tool.exe=${TOOL}")
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
  set(name ${CMAKE_MATCH_1})
  set(built ${CMAKE_MATCH_2})
  if(EXISTS ${unpacked}/${name})
    file(SHA256 ${unpacked}/${name} in_archive)
    file(SHA256 ${built} in_tree)
    if(NOT in_archive STREQUAL in_tree)
      fail("${name} in the archive is not the one built and tested here (${built})")
    endif()
  endif()
endforeach()

# The archive's name carries the version of the DLL's .info block (offset 10).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ZkInfoVersion.cmake)
zk_info_version(version DLL ${DLL} OBJCOPY ${OBJCOPY} WORK ${WORK})
if(NOT archive_name STREQUAL "zamkowiec-${version}.zip")
  fail("the archive is ${archive_name}, but the DLL's version is '${version}'")
endif()

# --- SHA256SUMS -------------------------------------------------------------------
if(EXISTS ${unpacked}/SHA256SUMS)
  file(STRINGS ${unpacked}/SHA256SUMS sums)
  set(summed "")
  foreach(line IN LISTS sums)
    if(line MATCHES "^[0-9a-f]+  (.+)$")
      list(APPEND summed "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT summed)
  if(NOT summed STREQUAL "CZYTAJ.TXT;INSTALL.txt;zamkowiec-tool.exe;zamkowiec.dll")
    fail("SHA256SUMS covers ${summed}, not the four other files")
  endif()
  execute_process(COMMAND ${SHA256SUM} --check --strict SHA256SUMS WORKING_DIRECTORY ${unpacked}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    string(STRIP "${output}${error}" output)
    string(REPLACE "\n" "; " output "${output}")
    fail("sha256sum --check fails: ${output}")
  endif()
endif()

# --- The notes --------------------------------------------------------------------
# Every line ends with CR LF, and the bytes read back in the code page are the
# source (UTF-8, LF) exactly. Sets <out> to what is wrong.
function(check_note name source code_page out)
  set(${out} "" PARENT_SCOPE)
  set(note ${unpacked}/${name})
  if(NOT EXISTS ${note})
    return()  # the listing tells
  endif()
  set(problems "")
  file(READ ${note} hex HEX)
  string(REGEX MATCHALL "(..)" bytes "${hex}")
  set(previous "")
  set(line_end_problem "")
  foreach(byte IN LISTS bytes)
    if(byte STREQUAL "0a")
      if(NOT previous STREQUAL "0d")
        set(line_end_problem "a line ends with LF alone")
      endif()
    elseif(previous STREQUAL "0d")
      set(line_end_problem "a CR stands without LF")
    endif()
    set(previous ${byte})
  endforeach()
  if(NOT previous STREQUAL "0a")
    set(line_end_problem "the last line has no CR LF")
  endif()
  if(line_end_problem)
    list(APPEND problems "${name}: ${line_end_problem}")
  endif()
  execute_process(COMMAND ${ICONV} -f ${code_page} -t UTF-8 ${note}
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    list(APPEND problems "${name} is not ${code_page}: ${error}")
  else()
    string(REPLACE "\r\n" "\n" text "${text}")
    file(READ ${source} original)
    if(NOT text STREQUAL original)
      list(APPEND problems "${name} read as ${code_page} differs from its source ${source}")
    endif()
  endif()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()
check_note(INSTALL.txt ${INSTALL_NOTE} ASCII problems)
list(APPEND failures ${problems})
check_note(CZYTAJ.TXT ${POLISH_NOTE} CP1250 problems)
list(APPEND failures ${problems})
# Windows-1250 and not another code page: its letters ł and ą as that page's
# bytes B3 and B9.
if(EXISTS ${unpacked}/CZYTAJ.TXT)
  file(READ ${unpacked}/CZYTAJ.TXT polish HEX)
  if(NOT polish MATCHES "^(..)*b3" OR NOT polish MATCHES "^(..)*b9")
    fail("CZYTAJ.TXT lacks the Windows-1250 letters ł (B3) or ą (B9)")
  endif()
endif()

# --- The processor the notes name ---------------------------------------------------
# Instructions beyond the Pentium (i586) and its MMX, counted in the code of
# each binary; any of them needs a P6-class processor.
set(p6_instructions "")
foreach(binary ${DLL} ${TOOL})
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${binary}
                  COMMAND ${GREP} -cE "\t(cmov[a-z]+|fcmovn?[a-z]+|fu?comip?) "
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULTS_VARIABLE results)
  list(GET results 0 disassembled)
  if(NOT disassembled EQUAL 0)
    fail("${OBJDUMP} -d ${binary} fails")
  endif()
  get_filename_component(name ${binary} NAME)
  if(count GREATER 0)
    list(APPEND p6_instructions "${name}: ${count}")
  endif()
endforeach()
if(p6_instructions)
  list(JOIN p6_instructions ", " p6_instructions)
  foreach(pair "INSTALL.txt=processor of the i686 (P6) class, one with the\nCMOV instructions"
               "CZYTAJ.TXT=procesora klasy i686 (P6), czyli takiego, który ma\ninstrukcje CMOV")
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    set(name ${CMAKE_MATCH_1})
    set(statement "${CMAKE_MATCH_2}")
    if(name STREQUAL "CZYTAJ.TXT")
      set(source ${POLISH_NOTE})
    else()
      set(source ${INSTALL_NOTE})
    endif()
    # The source, which the archive's note has been compared with above.
    file(READ ${source} text)
    string(FIND "${text}" "${statement}" at)
    if(at EQUAL -1)
      string(REPLACE "\n" " " statement "${statement}")
      fail("${name} does not state the processor the code needs (\"${statement}\"; P6 instructions in ${p6_instructions})")
    endif()
  endforeach()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${archive}:\n  ${text}")
endif()
message(STATUS "${archive_name}: ${listing}; checksums, DLL and tool, notes in place")
