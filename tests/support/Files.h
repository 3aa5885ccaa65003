#pragma once
#include <string>

namespace zk::test {

// Whole-file helpers in binary mode, so that tests see the exact bytes on disk.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace zk::test
