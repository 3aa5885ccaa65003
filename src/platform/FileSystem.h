#pragma once
// The few file-system operations that the C library does not offer portably.
// One implementation per platform (posix/, win32/), chosen by the build; the
// operations built from them, and the simulated full disk of the tests, are
// shared (FileSystem.cpp).

#include <cstddef>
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

// Writes `bytes` to a new temporary file in the directory of `path`, with the
// access given from its creation on, flushed to the disk. Returns its path, or
// an empty string, with nothing left behind, when anything fails.
std::string WriteTemporaryFile(const std::string& path, std::string_view bytes, FileAccess access);

// Renames `temporary` over `path`, replacing what is there; the file keeps
// its access rights. False when that fails: `temporary` then stays.
bool MoveIntoPlace(const std::string& temporary, const std::string& path);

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
}  // namespace filesystem_detail

}  // namespace zk
