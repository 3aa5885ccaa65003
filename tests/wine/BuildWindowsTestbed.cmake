# Brings the Windows testbed of the build tree TREE up to date before the wine
# tests run it (the tests live in another tree, so nothing else would).
if(NOT EXISTS "${TREE}/CMakeCache.txt")
  message(FATAL_ERROR "${TREE} is not a configured Windows build tree: `make win64` makes it "
                      "(or point ZK_WINDOWS_TESTBED_DIR at another x86_64 tree)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --target zk_windows_testbed
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the Windows testbed in ${TREE} failed")
endif()
