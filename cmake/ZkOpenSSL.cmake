# OpenSSL 3 libcrypto: the system's package natively; for MinGW a static
# libcrypto cross-built from Debian's OpenSSL source by
# scripts/build-openssl-mingw.sh, cached per machine outside the tree (the first
# configure of a Windows preset builds it, which takes a few minutes).
if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT OPENSSL_ROOT_DIR)
  message(STATUS "Cross-built OpenSSL for ${CMAKE_SYSTEM_PROCESSOR}: building or taking it from the cache")
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw.sh ${CMAKE_SYSTEM_PROCESSOR}
    OUTPUT_VARIABLE zk_openssl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE zk_openssl_result)
  if(NOT zk_openssl_result EQUAL 0 OR NOT IS_DIRECTORY "${zk_openssl_prefix}")
    message(FATAL_ERROR "scripts/build-openssl-mingw.sh ${CMAKE_SYSTEM_PROCESSOR} failed")
  endif()
  set(OPENSSL_ROOT_DIR "${zk_openssl_prefix}" CACHE PATH "Cross-built OpenSSL" FORCE)
endif()
if(CMAKE_CROSSCOMPILING AND WIN32)
  list(APPEND CMAKE_FIND_ROOT_PATH "${OPENSSL_ROOT_DIR}")
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()

find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # What the static libcrypto needs from Windows.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32)
endif()
