# Brings the i686 build tree TREE up to date before the wine32 suite runs its
# programs (the suite lives in the native tree, so nothing else would).
if(NOT EXISTS "${TREE}/CMakeCache.txt")
  message(FATAL_ERROR "${TREE} is not a configured i686 build tree: `make win32` makes it "
                      "(or point ZK_WIN32_TESTBED_DIR at another)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${TREE} failed")
endif()
