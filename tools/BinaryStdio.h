#pragma once
// Message bytes pass standard input and output unchanged: on Windows the C
// library would otherwise turn LF into CR LF and stop reading at Ctrl-Z.

#include <cstdio>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace zk::tool {

inline void UseBinaryStdio() {
#if defined(_WIN32)
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace zk::tool
