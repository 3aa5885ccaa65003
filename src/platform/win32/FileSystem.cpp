#include "platform/FileSystem.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/Win32FileSecurity.h"

namespace zk {

std::string WriteTemporaryFile(const std::string& path, std::string_view bytes, FileAccess access) {
    const std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(GetCurrentThreadId());
    // The temporary file carries the security that the final file keeps once
    // renamed, so a private file is never readable by others on its way.
    // A file left by a crashed process of the same numbers is removed first:
    // an existing file would keep its own security.
    OwnerOnlyFileSecurity ownerOnly;
    SECURITY_ATTRIBUTES* security =
        access == FileAccess::kOwnerOnly ? ownerOnly.Attributes() : nullptr;
    (void)DeleteFileA(temp.c_str());
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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
    return MoveFileExA(temporary.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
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
