/*
 * Switches standard input and output to binary mode, so no carriage returns are added. Each line,
 * its line feed and the flush are written under one function-local mutex that every thread shares.
 */
#include "win32/messenger/Console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

namespace zk::testbed::win32 {

void UseBinaryConsole() {
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
}

void WriteLine(std::string_view line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

}  // namespace zk::testbed::win32
