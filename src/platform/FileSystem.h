#pragma once
// The few file-system operations that the C library does not offer portably.
// One implementation per platform (posix/, win32/), chosen by the build.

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
    kOwnerOnly,  // readable and writable by the owner alone (key files)
    kNormal,     // the platform's usual rights for a user's file
};

// Writes `bytes` to `path` through a temporary file in the same directory that
// is renamed over `path` once everything is written and flushed. Returns false,
// leaving `path` as it was and no temporary file behind, when anything fails.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileAccess access);

// Creates one directory (not its parents). True when it exists afterwards.
bool CreateDirectoryIfMissing(const std::string& path);

// True when `path` names an existing file or directory.
bool PathExists(const std::string& path);

}  // namespace zk
