set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZK_MINGW_TRIPLET x86_64-w64-mingw32)
# The oldest Windows this architecture's build runs on, as _WIN32_WINNT:
# Windows XP x64 Edition and Server 2003 (NT 5.2).
set(ZK_WIN32_WINNT 0x0502)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
