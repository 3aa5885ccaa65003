# Warnings for the project's own targets (not for third-party code such as GoogleTest).
add_library(zk_warnings INTERFACE)
target_compile_options(zk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wformat=2 -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Woverloaded-virtual>
  # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy
  # (a known false positive in its -Wrestrict); clang keeps checking.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  $<$<BOOL:${ZK_WERROR}>:-Werror>)
