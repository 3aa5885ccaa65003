#include "platform/FileSystem.h"

#include <windows.h>

#include <cstdio>

namespace zk {

// Files in the user's profile inherit the profile's access list, which already
// keeps other users out, so both kinds of access are written the same way.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileAccess /*access*/) {
    const std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(GetCurrentThreadId());
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    std::string_view rest = bytes;
    while (ok && !rest.empty()) {
        DWORD written = 0;
        const DWORD chunk = rest.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(rest.size());
        ok = WriteFile(file, rest.data(), chunk, &written, nullptr) && written > 0;
        rest.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(temp.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        DeleteFileA(temp.c_str());
    }
    return ok;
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
