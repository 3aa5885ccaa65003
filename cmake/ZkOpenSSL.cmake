# OpenSSL 3 libcrypto: the system's package natively; for MinGW a static
# libcrypto cross-built from Debian's OpenSSL source by
# scripts/build-openssl-mingw.sh for the oldest Windows the build supports
# (ZK_WIN32_WINNT, from the toolchain file), cached per machine outside the
# tree (the first configure of a Windows preset builds it, which takes a few
# minutes).
#
# The script is asked at every configure (it answers at once from its cache),
# so a tree follows when the library it should use changes (another Windows
# version, a new Debian upload): the cached results of find_package then
# point to the new prefix. An OPENSSL_ROOT_DIR given by the user is kept.
if(CMAKE_CROSSCOMPILING AND WIN32)
  if(NOT OPENSSL_ROOT_DIR OR OPENSSL_ROOT_DIR STREQUAL ZK_OPENSSL_SCRIPT_PREFIX
     OR OPENSSL_ROOT_DIR MATCHES "/zamkowiec/openssl-[^/]+$")
    message(STATUS "Cross-built OpenSSL for ${CMAKE_SYSTEM_PROCESSOR}, Windows ${ZK_WIN32_WINNT}: building or taking it from the cache")
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw.sh ${CMAKE_SYSTEM_PROCESSOR}
              ${ZK_WIN32_WINNT}
      OUTPUT_VARIABLE zk_openssl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE zk_openssl_result)
    if(NOT zk_openssl_result EQUAL 0 OR NOT IS_DIRECTORY "${zk_openssl_prefix}")
      message(FATAL_ERROR "scripts/build-openssl-mingw.sh ${CMAKE_SYSTEM_PROCESSOR} ${ZK_WIN32_WINNT} failed")
    endif()
    if(NOT zk_openssl_prefix STREQUAL OPENSSL_ROOT_DIR)
      # What find_package found in the old prefix.
      unset(OPENSSL_INCLUDE_DIR CACHE)
      unset(OPENSSL_CRYPTO_LIBRARY CACHE)
      unset(OPENSSL_SSL_LIBRARY CACHE)
      unset(LIB_EAY CACHE)
      unset(SSL_EAY CACHE)
    endif()
    set(OPENSSL_ROOT_DIR "${zk_openssl_prefix}" CACHE PATH "Cross-built OpenSSL" FORCE)
    set(ZK_OPENSSL_SCRIPT_PREFIX "${zk_openssl_prefix}" CACHE INTERNAL "")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH "${OPENSSL_ROOT_DIR}")
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()

find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # What the static libcrypto needs from Windows.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32)
endif()
