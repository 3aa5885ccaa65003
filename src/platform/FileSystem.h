#pragma once
// The few file-system operations that the C library does not offer portably.
// One implementation per platform (posix/, win32/), chosen by the build; the
// operations built from them, and the simulated full disk of the tests, are
// shared (FileSystem.cpp).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

// The separator that ends a directory path the platform's own way.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

enum class FileAccess {
    // Readable and writable by the owner alone (key files): mode 0600 on
    // POSIX; on Windows NT an access list, protected from the directory's
    // inherited entries, that admits the user alone (where the system has no
    // security support, the file gets the default).
    kOwnerOnly,
    kNormal,  // the platform's usual rights for a user's file
};

// The longest path that Windows' ANSI file functions take: MAX_PATH (260)
// less its terminator. Every file the plugin writes, its temporaries
// included, stays within it.
inline constexpr std::size_t kMaxPathLength = 259;

// A temporary file lies in the directory of the file it becomes, under a short
// name of its own ("zk", eight hexadecimal digits, ".tmp"), so that its path is
// never longer than the directory's and this many characters, however long the
// final file's name: a suffix on that name would push the longest key paths
// past kMaxPathLength.
inline constexpr std::size_t kTemporaryNameLength = 14;

// Writes `bytes` to a new temporary file in the directory of `path`, with the
// access given from its creation on, flushed to the disk. Returns its path, or
// an empty string, with nothing left behind, when anything fails. An existing
// file is never reused or removed: a name that is taken (another writer's, or
// one left by a crash) makes it try the next.
std::string WriteTemporaryFile(const std::string& path, std::string_view bytes, FileAccess access);

// How long a replacement waits for others to let go of the file. On Windows
// a file cannot be replaced while anyone holds it open without delete
// sharing: an on-access virus scanner or an indexer does for a moment after
// every close. The rename is tried again within this time; a file made
// read-only, or a directory in the file's place, is refused at once. Short:
// a received key is stored, and the settings saved, on the messenger's thread
// inside `recv`, which an event-driven messenger runs in its window procedure.
inline constexpr int kReplaceRetryMilliseconds = 250;

// Renames `temporary` over `path`, replacing what is there; the file keeps
// its access rights. False when that fails: `temporary` then stays. On
// Windows a sharing violation or a denied access is retried for
// kReplaceRetryMilliseconds, unless `path` is read-only or a directory.
bool MoveIntoPlace(const std::string& temporary, const std::string& path);

// Opens a file for reading in binary mode, letting others read, write,
// rename and delete it meanwhile (on Windows FILE_SHARE_READ | WRITE |
// DELETE; the C library's fopen does not share deletion). A replacement of
// the file still waits until the reader has closed it (Windows replaces no
// open file), which MoveIntoPlace's retry covers. Null, with errno set, when
// it cannot be opened.
std::FILE* OpenFileForReading(const std::string& path);

// Removes a file. False when there was none or it could not be removed.
bool RemoveFile(const std::string& path);

// Writes `bytes` to `path` through a temporary file in the same directory that
// is renamed over `path` once everything is written and flushed. Returns false,
// leaving `path` as it was and no temporary file behind, when anything fails.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileAccess access);

// Creates one directory (not its parents). True when it exists afterwards.
bool CreateDirectoryIfMissing(const std::string& path);

// True when `path` names an existing file or directory.
bool PathExists(const std::string& path);

// --- A full disk, for tests --------------------------------------------------

// Leaves the files written from now on `freeBytes` of room, which they take
// in whole pages of kSimulatedDiskPageSize bytes, as a file system allocates
// them; a file that does not fit fails to be written as on a full disk.
// Removing a file gives nothing back. std::nullopt (the start) lifts the limit.
inline constexpr std::size_t kSimulatedDiskPageSize = 4096;
void SimulateFreeDiskSpace(std::optional<std::size_t> freeBytes);

namespace filesystem_detail {
// For the adapters, before they write the contents of a new file: takes the
// room for `bytes` from the simulated disk. False when it does not fit.
bool TakeDiskSpace(std::size_t bytes);

// How many names WriteTemporaryFile tries before it gives up.
inline constexpr int kTemporaryNameAttempts = 16;
// The next candidate path for a temporary of `path`: its directory followed by
// a name of kTemporaryNameLength characters, drawn from the process's number
// and a counter of the process, so that no two calls of one process ever get
// the same name and two processes rarely do.
std::string NextTemporaryPath(const std::string& path, std::uint32_t processId);
}  // namespace filesystem_detail

}  // namespace zk
