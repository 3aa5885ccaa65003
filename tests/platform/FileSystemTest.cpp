#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#if defined(_WIN32)
#include "platform/win32/Win32FileSecurity.h"
#endif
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

#if defined(_WIN32)
// The user of this process: its token's user SID (TOKEN_USER and the SID).
std::vector<BYTE> ProcessUser() {
    HANDLE token = nullptr;
    std::vector<BYTE> user;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
            user.clear();
        }
        CloseHandle(token);
    }
    return user;
}

PSID UserSid(const std::vector<BYTE>& user) {
    return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

bool IsLocalSystem(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &system)) {
        return false;
    }
    const bool same = EqualSid(sid, system) != FALSE;
    FreeSid(system);
    return same;
}

// Wine keeps no access lists of its own on files: it shows one made from the
// Unix mode, which always admits the local system too and is never
// protected.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A security descriptor's owner is the user of this process and its access
// list has one entry, all access for that user; on Windows the list is
// protected from the directory's inheritable entries. `madeByWine`: a file's
// descriptor under wine, where an entry for the local system is allowed too
// and protection is not kept.
void ExpectOwnerAlone(PSECURITY_DESCRIPTOR descriptor, bool madeByWine) {
    const std::vector<BYTE> user = ProcessUser();
    ASSERT_FALSE(user.empty());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    if (!madeByWine) {
        EXPECT_NE(0, control & SE_DACL_PROTECTED);
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    ASSERT_NE(nullptr, owner);
    EXPECT_TRUE(EqualSid(owner, UserSid(user)));
    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(nullptr, dacl);
    int userEntries = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, static_cast<ACE_HEADER*>(ace)->AceType);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if (EqualSid(sid, UserSid(user))) {
            ++userEntries;
            EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_ALL_ACCESS), allowed->Mask);
        } else {
            EXPECT_TRUE(madeByWine && IsLocalSystem(sid)) << "an entry for somebody else";
        }
    }
    EXPECT_EQ(1, userEntries);
    if (!madeByWine) {
        EXPECT_EQ(1, dacl->AceCount);
    }
}

void ExpectFileOwnerAlone(const std::string& path) {
    SCOPED_TRACE(path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, nullptr, &descriptor));
    ExpectOwnerAlone(descriptor, UnderWine());
    LocalFree(descriptor);
}

TEST(OwnerOnlyFileSecurity, AdmitsTheUserAloneAndIsProtected) {
    // Exactly what a private file is created with, on every system.
    OwnerOnlyFileSecurity security;
    ASSERT_NE(nullptr, security.Attributes());
    EXPECT_EQ(FALSE, security.Attributes()->bInheritHandle);
    ExpectOwnerAlone(security.Attributes()->lpSecurityDescriptor, false);
}

// A file held open as an on-access scanner or an indexer holds it, for reading
// without delete sharing, until `release` (or the holder's end). Sharing is a
// matter of open handles, not of processes: a thread stands for the scanner.
class FileHolder {
  public:
    explicit FileHolder(const std::string& path)
        : m_file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Holding() const { return m_file != INVALID_HANDLE_VALUE; }
    // Lets go after `milliseconds`, on a thread of its own.
    void ReleaseAfter(int milliseconds) {
        m_releaser = std::thread([this, milliseconds] {
            Sleep(static_cast<DWORD>(milliseconds));
            CloseHandle(std::exchange(m_file, INVALID_HANDLE_VALUE));
        });
    }
    void Release() {
        if (m_releaser.joinable()) {
            m_releaser.join();
        }
        if (m_file != INVALID_HANDLE_VALUE) {
            CloseHandle(std::exchange(m_file, INVALID_HANDLE_VALUE));
        }
    }

  private:
    HANDLE m_file;
    std::thread m_releaser;
};

std::size_t FilesIn(const std::filesystem::path& directory) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                  std::filesystem::directory_iterator()));
}

TEST(WriteFileAtomically, WaitsForAFileHeldOpenForAMoment) {
    test::TempDir dir;
    const std::string path = dir.File("123.pem");
    test::WriteFileBytes(path, "old key\r\n");
    FileHolder scanner(path);
    ASSERT_TRUE(scanner.Holding());
    // While held, the rename is refused (the case the retry is for).
    const std::string temporary = WriteTemporaryFile(path, "x", FileAccess::kNormal);
    ASSERT_FALSE(MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(RemoveFile(temporary));

    scanner.ReleaseAfter(kReplaceRetryMilliseconds / 3);
    EXPECT_TRUE(WriteFileAtomically(path, "new key\r\n", FileAccess::kOwnerOnly));
    scanner.Release();
    EXPECT_EQ("new key\r\n", test::ReadFileBytes(path));
    EXPECT_EQ(1u, FilesIn(dir.path()));
}

TEST(WriteFileAtomically, GivesUpOnAFileHeldForGoodAndLeavesItWhole) {
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    test::WriteFileBytes(path, "[Main]\r\nActive = 1\r\n");
    FileHolder scanner(path);
    ASSERT_TRUE(scanner.Holding());
    EXPECT_FALSE(WriteFileAtomically(path, "[Main]\r\nActive = 0\r\n", FileAccess::kNormal));
    scanner.Release();
    EXPECT_EQ("[Main]\r\nActive = 1\r\n", test::ReadFileBytes(path));
    EXPECT_EQ(1u, FilesIn(dir.path()));  // no temporary left behind
}

// A file the user made read-only, or a directory in the file's place, stays
// refused: nothing changed, nothing left beside it.
TEST(WriteFileAtomically, RefusesAReadOnlyFileOrADirectory) {
    test::TempDir dir;
    const std::string readOnly = dir.File("Zamkowiec.cfg");
    test::WriteFileBytes(readOnly, "kept\r\n");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string directory = dir.File("123.pem");
    std::filesystem::create_directory(directory);
    EXPECT_FALSE(WriteFileAtomically(readOnly, "new\r\n", FileAccess::kNormal));
    EXPECT_FALSE(WriteFileAtomically(directory, "key\r\n", FileAccess::kOwnerOnly));
    EXPECT_EQ("kept\r\n", test::ReadFileBytes(readOnly));
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    EXPECT_EQ(2u, FilesIn(dir.path()));
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL));
}

// The plugin's own readers share deletion: the file they read can be renamed
// or deleted meanwhile (a file open through fopen cannot), and a save that
// replaces it waits until the reader has let go, as it waits for a scanner.
TEST(OpenFileForReading, SharesDeletionAndASaveWaitsForTheReader) {
    test::TempDir dir;
    const std::string path = dir.File("123.pem");
    const std::string moved = dir.File("moved.pem");
    test::WriteFileBytes(path, "old");
    std::FILE* msvcrt = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, msvcrt);
    EXPECT_FALSE(MoveFileA(path.c_str(), moved.c_str()));  // the fixture's point
    std::fclose(msvcrt);

    std::FILE* reader = OpenFileForReading(path);
    ASSERT_NE(nullptr, reader);
    EXPECT_TRUE(MoveFileA(path.c_str(), moved.c_str()));
    EXPECT_TRUE(MoveFileA(moved.c_str(), path.c_str()));
    std::thread closer([reader] {
        Sleep(kReplaceRetryMilliseconds / 3);
        std::fclose(reader);
    });
    EXPECT_TRUE(WriteFileAtomically(path, "new", FileAccess::kNormal));
    closer.join();
    EXPECT_EQ("new", test::ReadFileBytes(path));
    EXPECT_EQ(1u, FilesIn(dir.path()));
    errno = 0;
    EXPECT_EQ(nullptr, OpenFileForReading(dir.File("missing.pem")));
    EXPECT_EQ(ENOENT, errno);
}

TEST(WriteFileAtomically, OwnerOnlyFilesAdmitTheirOwnerAlone) {
    // From the temporary file on, and in place after the rename.
    test::TempDir dir;
    const std::string path = dir.File("private.pem");
    const std::string temporary = WriteTemporaryFile(path, "secret", FileAccess::kOwnerOnly);
    ASSERT_FALSE(temporary.empty());
    ExpectFileOwnerAlone(temporary);
    ASSERT_TRUE(MoveIntoPlace(temporary, path));
    ExpectFileOwnerAlone(path);
    ASSERT_TRUE(WriteFileAtomically(path, "replaced", FileAccess::kOwnerOnly));
    ExpectFileOwnerAlone(path);
}
#endif

// Lifts the simulated limit whatever the test's outcome.
struct SimulatedDisk {
    explicit SimulatedDisk(std::size_t freeBytes) { SimulateFreeDiskSpace(freeBytes); }
    ~SimulatedDisk() { SimulateFreeDiskSpace(std::nullopt); }
    SimulatedDisk(const SimulatedDisk&) = delete;
    SimulatedDisk& operator=(const SimulatedDisk&) = delete;
};

TEST(SimulatedFullDisk, FilesTakeWholePagesAndOneThatDoesNotFitLeavesNothing) {
    test::TempDir dir;
    {
        const SimulatedDisk disk(2 * kSimulatedDiskPageSize);
        EXPECT_TRUE(WriteFileAtomically(dir.File("a"), "one page", FileAccess::kNormal));
        EXPECT_FALSE(WriteFileAtomically(
            dir.File("b"), std::string(kSimulatedDiskPageSize + 1, 'b'), FileAccess::kNormal));
        EXPECT_TRUE(WriteFileAtomically(dir.File("c"), std::string(kSimulatedDiskPageSize, 'c'),
                                        FileAccess::kOwnerOnly));
        EXPECT_TRUE(WriteTemporaryFile(dir.File("d"), "d", FileAccess::kNormal).empty());
        EXPECT_TRUE(WriteFileAtomically(dir.File("e"), "", FileAccess::kNormal));  // no page
    }
    EXPECT_TRUE(WriteFileAtomically(dir.File("d"), "d", FileAccess::kNormal));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "c", "d", "e"}), names);
}

// The longest files the plugin writes: a contact's key file with the longest
// number in a key directory of a profile at its longest accepted path, and the
// settings file in such a profile. Their temporaries must stay within MAX_PATH
// as well, or every save fails on Windows although the profile is accepted.
TEST(WriteFileAtomically, TemporariesOfTheLongestPathsStayWithinMaxPath) {
    test::TempDir dir;
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    const std::string base = dir.path().string() + separator;
    constexpr std::size_t kProfile = 236;  // the key store's longest profile path
    ASSERT_LT(base.size() + 2, kProfile) << "temporary directory too deep";
    const std::string profile = base + std::string(kProfile - base.size() - 1, 'p') + separator;
    const std::string keys = profile + "keys" + separator;
    ASSERT_TRUE(CreateDirectoryIfMissing(profile));
    ASSERT_TRUE(CreateDirectoryIfMissing(keys));
    for (const std::string& path : {keys + "-2147483648.pem", profile + "Zamkowiec.cfg"}) {
        SCOPED_TRACE(path);
        ASSERT_LE(path.size(), kMaxPathLength);
        const std::string temporary = WriteTemporaryFile(path, "x\r\n", FileAccess::kOwnerOnly);
        ASSERT_FALSE(temporary.empty());
        EXPECT_LE(temporary.size(), kMaxPathLength);
        EXPECT_EQ(path.substr(0, path.rfind(separator) + 1),
                  temporary.substr(0, temporary.rfind(separator) + 1));
        EXPECT_TRUE(RemoveFile(temporary));
        ASSERT_TRUE(WriteFileAtomically(path, "new\r\n", FileAccess::kOwnerOnly));
        EXPECT_EQ("new\r\n", test::ReadFileBytes(path));
    }
}

// A name that is taken, by a file of another writer or one a crash left, is
// neither reused nor removed.
TEST(WriteTemporaryFile, NamesAreFreshAndTakenOnesAreLeftAlone) {
    test::TempDir dir;
    const std::string path = dir.File("Zamkowiec.cfg");
    const std::string first = WriteTemporaryFile(path, "first", FileAccess::kNormal);
    const std::string second = WriteTemporaryFile(path, "second", FileAccess::kNormal);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ("first", test::ReadFileBytes(first));
    EXPECT_EQ("second", test::ReadFileBytes(second));
}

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
