set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZK_MINGW_TRIPLET i686-w64-mingw32)
# The oldest Windows this architecture's build runs on, as _WIN32_WINNT:
# Windows XP (SP3, the last service pack).
set(ZK_WIN32_WINNT 0x0501)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
