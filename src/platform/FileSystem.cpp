#include "platform/FileSystem.h"

#include <mutex>

namespace zk {
namespace {

struct SimulatedDisk {
    std::mutex mutex;
    std::optional<std::size_t> freeBytes;
};

SimulatedDisk& Disk() {
    static SimulatedDisk disk;
    return disk;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileAccess access) {
    const std::string temporary = WriteTemporaryFile(path, bytes, access);
    if (temporary.empty()) {
        return false;
    }
    if (!MoveIntoPlace(temporary, path)) {
        (void)RemoveFile(temporary);
        return false;
    }
    return true;
}

void SimulateFreeDiskSpace(std::optional<std::size_t> freeBytes) {
    SimulatedDisk& disk = Disk();
    const std::lock_guard lock(disk.mutex);
    disk.freeBytes = freeBytes;
}

namespace filesystem_detail {

bool TakeDiskSpace(std::size_t bytes) {
    SimulatedDisk& disk = Disk();
    const std::lock_guard lock(disk.mutex);
    if (!disk.freeBytes) {
        return true;
    }
    const std::size_t pages = (bytes + kSimulatedDiskPageSize - 1) / kSimulatedDiskPageSize;
    if (pages > *disk.freeBytes / kSimulatedDiskPageSize) {
        return false;
    }
    *disk.freeBytes -= pages * kSimulatedDiskPageSize;
    return true;
}

}  // namespace filesystem_detail
}  // namespace zk
