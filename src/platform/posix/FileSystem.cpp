/*
 * Writes a file through a fresh temporary one, written and synced, that MoveIntoPlace renames over
 * the target; also opens, removes and tests paths and creates directories with POSIX calls.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zk {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take fewer bytes than asked; the loop goes on from where it stopped, and an
        // interrupted call is made again.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string WriteTemporaryFile(const std::string& path, std::string_view bytes, FileAccess access) {
    // Created with mode 0600; a name that is taken is left alone (it may be
    // another writer's) and the next one tried.
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < filesystem_detail::kTemporaryNameAttempts; ++attempt) {
        name = filesystem_detail::NextTemporaryPath(path, static_cast<std::uint32_t>(::getpid()));
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Any error other than a taken name ends the attempts at once, with fd still negative, so
        // an empty name is returned.
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return {};
    }
    // Owner-only access keeps the 0600 mode the file was created with; any other access widens it
    // to 0644.
    bool ok = access == FileAccess::kOwnerOnly || ::fchmod(fd, 0644) == 0;
    if (ok && !filesystem_detail::TakeDiskSpace(bytes.size())) {
        errno = ENOSPC;
        ok = false;
    }
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Close runs even after an earlier failure, so the descriptor is never left open, and a failed
    // close fails the write too.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

bool MoveIntoPlace(const std::string& temporary, const std::string& path) {
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::FILE* OpenFileForReading(const std::string& path) {
    return std::fopen(path.c_str(), "rb");  // POSIX never refuses a rename over an open file
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool CreateDirectoryIfMissing(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return true;
    }
    struct stat st {};
    // An existing name counts only when it is a directory; a file of that name gives false.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zk
