# zk_build_for_windows_minimum(<target>...)
# Compiles the given targets and every library of the project they link, all
# the way down, with _WIN32_WINNT and WINVER set to the oldest Windows the
# toolchain file names (ZK_WIN32_WINNT): the MinGW headers then declare only
# what that Windows has, so a call of anything newer does not compile. For
# what ships (the DLL, the tool); the stand-ins and tests may use newer
# Windows. tests/dist checks the imports of the built files all the same.
function(zk_build_for_windows_minimum)
  set(pending ${ARGN})
  set(done "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST done OR NOT TARGET ${target})
      continue()
    endif()
    list(APPEND done ${target})
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    if(imported OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    target_compile_definitions(${target} PRIVATE
      _WIN32_WINNT=${ZK_WIN32_WINNT} WINVER=${ZK_WIN32_WINNT})
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries)
      list(APPEND pending ${libraries})
    endif()
  endwhile()
endfunction()
