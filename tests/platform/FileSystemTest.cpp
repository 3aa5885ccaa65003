#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

TEST(WriteFileAtomically, ReplacesContentAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    test::WriteFileBytes(path, "old content that is longer than the new one\r\n");
    ASSERT_TRUE(WriteFileAtomically(path, "new\r\n", FileAccess::kNormal));
    EXPECT_EQ("new\r\n", test::ReadFileBytes(path));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()),
                               std::filesystem::directory_iterator()));
}

TEST(WriteFileAtomically, FailureLeavesNothingBehind) {
    test::TempDir dir;
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/x.cfg"), "x", FileAccess::kNormal));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

#if !defined(_WIN32)
TEST(WriteFileAtomically, OwnerOnlyFilesAreNotReadableByOthers) {
    test::TempDir dir;
    const std::string path = dir.File("private.pem");
    ASSERT_TRUE(WriteFileAtomically(path, "secret", FileAccess::kOwnerOnly));
    using std::filesystem::perms;
    const perms granted = std::filesystem::status(path).permissions();
    EXPECT_EQ(perms::owner_read | perms::owner_write, granted & perms::all);
}
#endif

TEST(Directories, CreateIsIdempotentAndExistsAgrees) {
    test::TempDir dir;
    const std::string keys = dir.File("keys");
    EXPECT_FALSE(PathExists(keys));
    EXPECT_TRUE(CreateDirectoryIfMissing(keys));
    EXPECT_TRUE(CreateDirectoryIfMissing(keys));
    EXPECT_TRUE(PathExists(keys));
    EXPECT_FALSE(CreateDirectoryIfMissing(dir.File("no/such/parent")));
}

}  // namespace
}  // namespace zk
