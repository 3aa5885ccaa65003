# Makes the release archive OUT_DIR/zamkowiec-<version>.zip: the DLL and the
# tool exactly as built (the files the tests ran), the install notes for
# Windows (INSTALL.txt in ASCII, CZYTAJ.TXT in Windows-1250, both with CR LF
# line ends; their sources are UTF-8 with LF) and SHA256SUMS over the four,
# in the format of sha256sum. The version is the one in the DLL's ".info"
# block, which the host shows.
#
#   cmake -DDLL=<zamkowiec.dll> -DTOOL=<zamkowiec-tool.exe> -DINSTALL_NOTE=<INSTALL.txt>
#         -DPOLISH_NOTE=<CZYTAJ.TXT> -DOBJCOPY=<objcopy> -DZIP=<zip> -DICONV=<iconv>
#         -DOUT_DIR=<dir> -DSTAMP=<file> -P MakeDistArchive.cmake
#
# STAMP receives the archive's path. Older archives in OUT_DIR are removed.
cmake_minimum_required(VERSION 3.25)

foreach(var DLL TOOL INSTALL_NOTE POLISH_NOTE OBJCOPY ZIP ICONV OUT_DIR STAMP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${error}")
  endif()
endfunction()

set(stage ${OUT_DIR}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})

include(${CMAKE_CURRENT_LIST_DIR}/ZkInfoVersion.cmake)
zk_info_version(version DLL ${DLL} OBJCOPY ${OBJCOPY} WORK ${stage})
if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*[a-z0-9]*$")
  message(FATAL_ERROR "${DLL}: the .info block's version '${version}' is no version")
endif()

file(COPY_FILE ${DLL} ${stage}/zamkowiec.dll)
file(COPY_FILE ${TOOL} ${stage}/zamkowiec-tool.exe)

# A note for Windows: CR LF line ends, in the code page asked for.
function(windows_note source target code_page)
  file(READ ${source} text)
  if(text MATCHES "\r")
    message(FATAL_ERROR "${source} has CR characters: keep it with LF line ends")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${target}.utf8 "${text}")
  execute_process(COMMAND ${ICONV} -f UTF-8 -t ${code_page} ${target}.utf8
                  OUTPUT_FILE ${target} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${source} does not fit ${code_page}: ${error}")
  endif()
  file(REMOVE ${target}.utf8)
endfunction()
windows_note(${INSTALL_NOTE} ${stage}/INSTALL.txt ASCII)
windows_note(${POLISH_NOTE} ${stage}/CZYTAJ.TXT CP1250)

set(files zamkowiec.dll zamkowiec-tool.exe CZYTAJ.TXT INSTALL.txt)
set(sums "")
foreach(name IN LISTS files)
  file(SHA256 ${stage}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${stage}/SHA256SUMS "${sums}")

# Info-ZIP: names without directories (-j) and no directory entries (-D),
# without Unix attributes (-X).
set(archive ${OUT_DIR}/zamkowiec-${version}.zip)
file(GLOB old ${OUT_DIR}/zamkowiec-*.zip)
if(old)
  file(REMOVE ${old})
endif()
set(inputs "")
foreach(name IN LISTS files ITEMS SHA256SUMS)
  list(APPEND inputs ${stage}/${name})
endforeach()
run(${ZIP} -q -X -D -j ${archive} ${inputs})
file(REMOVE_RECURSE ${stage})
file(WRITE ${STAMP} "${archive}\n")
message(STATUS "${archive}")
