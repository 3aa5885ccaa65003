#include "platform/FileSystem.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/win32/Win32FileSecurity.h"

namespace zk {

std::string WriteTemporaryFile(const std::string& path, std::string_view bytes, FileAccess access) {
    // The temporary file carries the security that the final file keeps once
    // renamed, so a private file is never readable by others on its way. A
    // name that is taken is left alone (it may be another writer's) and the
    // next one tried; a file in the middle of its deletion refuses access.
    OwnerOnlyFileSecurity ownerOnly;
    SECURITY_ATTRIBUTES* security =
        access == FileAccess::kOwnerOnly ? ownerOnly.Attributes() : nullptr;
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < filesystem_detail::kTemporaryNameAttempts; ++attempt) {
        temp = filesystem_detail::NextTemporaryPath(path, GetCurrentProcessId());
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
            error != ERROR_ACCESS_DENIED) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    bool ok = true;
    if (!filesystem_detail::TakeDiskSpace(bytes.size())) {
        SetLastError(ERROR_DISK_FULL);
        ok = false;
    }
    std::string_view rest = bytes;
    while (ok && !rest.empty()) {
        DWORD written = 0;
        const DWORD chunk = rest.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(rest.size());
        ok = WriteFile(file, rest.data(), chunk, &written, nullptr) && written > 0;
        rest.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (!ok) {
        DeleteFileA(temp.c_str());
        return {};
    }
    return temp;
}

bool MoveIntoPlace(const std::string& temporary, const std::string& path) {
    // Another handle without FILE_SHARE_DELETE on the target (or the
    // temporary) refuses the rename with a sharing violation or a denied
    // access; scanners and indexers hold files so for a moment after each
    // close. Such a refusal is tried again, waiting a little longer each time,
    // for kReplaceRetryMilliseconds; a read-only target is the user's choice
    // and refused at once.
    // A read-only target is refused before anything is tried: Windows
    // refuses to replace it, but not every implementation of the API does
    // (wine replaces it).
    // A directory in the file's place is refused at once too: no wait lets
    // a file replace it.
    constexpr DWORD kNeverReplaced = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
    if (const DWORD attributes = GetFileAttributesA(path.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNeverReplaced) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const DWORD start = GetTickCount();
    DWORD pause = 10;
    for (;;) {
        if (MoveFileExA(temporary.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
            error != ERROR_LOCK_VIOLATION) {
            return false;
        }
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNeverReplaced) != 0) {
            SetLastError(error);
            return false;
        }
        const DWORD waited = GetTickCount() - start;
        if (waited >= static_cast<DWORD>(kReplaceRetryMilliseconds)) {
            SetLastError(error);
            return false;
        }
        Sleep(std::min<DWORD>(pause, static_cast<DWORD>(kReplaceRetryMilliseconds) - waited));
        pause = std::min<DWORD>(pause * 2, 100);
    }
}

std::FILE* OpenFileForReading(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                        error == ERROR_INVALID_NAME
                    ? ENOENT
                    : EACCES;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr) {
        _close(descriptor);  // closes the handle too
    }
    return stream;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != FALSE;
}

bool CreateDirectoryIfMissing(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr)) {
        return true;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zk
