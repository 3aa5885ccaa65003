# Windows programs built in this tree run under wine64: CTest and custom commands
# reach them through CROSSCOMPILING_EMULATOR, with a wine prefix private to the build.
find_program(ZK_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(ZK_WINE64 NAMES wine64 wine)
if(NOT ZK_WINE64)
  message(WARNING "wine64 not found: the Windows tests cannot run")
else()
  set(ZK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
endif()
