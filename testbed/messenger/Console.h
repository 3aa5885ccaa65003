#pragma once
// The messenger's standard output. Answers to commands (from the command
// thread) and the lines of the connection's reader thread share it; each line
// is written whole under one lock, so lines never interleave.

#include <string_view>

namespace zk::testbed {

// Writes `line` and a line feed to stdout and flushes it.
void WriteLine(std::string_view line);

}  // namespace zk::testbed
