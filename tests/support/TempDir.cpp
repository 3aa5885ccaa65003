/*
 * Makes a fresh, randomly named directory under the system temporary directory, and removes it
 * with all its contents on destruction. File joins names onto it.
 */
#include "support/TempDir.h"

#include <random>
#include <system_error>

namespace zk::test {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("zk-test-" + std::to_string(gen() % 1000000000ULL));
        std::error_code ec;
        // False means the name already exists or could not be made, and either way another number
        // is drawn.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::File(const std::string& name) const {
    return (m_path / name).string();
}

}  // namespace zk::test
