#pragma once
// The messenger's standard output, in binary mode so that every line ends in
// a bare line feed as the line protocol has it. Answers to commands and the
// lines of the connection share it; each line is written whole under one
// lock, so lines never interleave.

#include <string_view>

namespace zk::testbed::win32 {

// Puts standard input and output into binary mode; call once at start.
void UseBinaryConsole();
// Writes `line` and a line feed to stdout and flushes it.
void WriteLine(std::string_view line);

}  // namespace zk::testbed::win32
