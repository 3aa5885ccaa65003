#pragma once
#include <filesystem>
#include <string>

namespace zk::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The path of a file inside the directory, as a narrow string for the core's
    // C-style file functions.
    std::string File(const std::string& name) const;

  private:
    std::filesystem::path m_path;
};

}  // namespace zk::test
