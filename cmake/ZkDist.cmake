# The release archive, made by the i686 build (the shipped architecture) with
# every build: dist/zamkowiec-<version>.zip in the build tree, holding the
# built zamkowiec.dll and zamkowiec-tool.exe unchanged, the install notes and
# SHA256SUMS (cmake/MakeDistArchive.cmake). `make dist` copies it to the
# source tree's dist/; tests/dist checks it.
if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  find_program(ZK_ZIP zip)
  find_program(ZK_ICONV_PROGRAM iconv)
  if(NOT ZK_ZIP OR NOT ZK_ICONV_PROGRAM)
    message(FATAL_ERROR "the release archive needs zip and iconv: run scripts/install-deps.sh")
  endif()
  set(ZK_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
  set(ZK_DIST_STAMP ${ZK_DIST_DIR}/archive.txt)
  set(zk_notes ${PROJECT_SOURCE_DIR}/src/plugin/win32/INSTALL.txt
               ${PROJECT_SOURCE_DIR}/src/plugin/win32/CZYTAJ.TXT)
  add_custom_command(OUTPUT ${ZK_DIST_STAMP}
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:zamkowiec> -DTOOL=$<TARGET_FILE:zamkowiec-tool>
            -DINSTALL_NOTE=${PROJECT_SOURCE_DIR}/src/plugin/win32/INSTALL.txt
            -DPOLISH_NOTE=${PROJECT_SOURCE_DIR}/src/plugin/win32/CZYTAJ.TXT
            -DOBJCOPY=${CMAKE_OBJCOPY} -DZIP=${ZK_ZIP} -DICONV=${ZK_ICONV_PROGRAM}
            -DOUT_DIR=${ZK_DIST_DIR} -DSTAMP=${ZK_DIST_STAMP}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeDistArchive.cmake
    DEPENDS zamkowiec zamkowiec-tool $<TARGET_FILE:zamkowiec> $<TARGET_FILE:zamkowiec-tool>
            ${zk_notes} ${PROJECT_SOURCE_DIR}/cmake/MakeDistArchive.cmake
    COMMENT "Release archive in ${ZK_DIST_DIR}"
    VERBATIM)
  add_custom_target(zk_dist ALL DEPENDS ${ZK_DIST_STAMP})
endif()
