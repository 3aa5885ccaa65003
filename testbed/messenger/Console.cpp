/*
 * Writes each line and its line feed whole under a function-static lock, flushing at once.
 */
#include "messenger/Console.h"

#include <cstdio>
#include <mutex>

namespace zk::testbed {

void WriteLine(std::string_view line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

}  // namespace zk::testbed
