#include "platform/FileSystem.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/NeverDestroyed.h"

namespace zk {
namespace {

struct SimulatedDisk {
    std::mutex mutex;
    std::optional<std::size_t> freeBytes;
};

// The finaliser of MurmurHash3: a bijection of 32-bit values that spreads them.
std::uint32_t Mix32(std::uint32_t value) {
    value ^= value >> 16;
    value *= 0x85ebca6bU;
    value ^= value >> 13;
    value *= 0xc2b2ae35U;
    value ^= value >> 16;
    return value;
}

SimulatedDisk& Disk() {
    static NeverDestroyed<SimulatedDisk> disk;
    return disk.get();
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

std::string NextTemporaryPath(const std::string& path, std::uint32_t processId) {
    static std::atomic<std::uint32_t> counter{0};
    // A bijection of the counter, offset by the process's number: one process
    // never draws a name twice (until 2^32 files), and two processes' names
    // do not run in step. A name that is taken all the same is skipped.
    const std::uint32_t tag = Mix32(counter.fetch_add(1) + Mix32(processId));
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("\\/");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    const std::string directory =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    char name[kTemporaryNameLength + 1];
    (void)std::snprintf(name, sizeof name, "zk%08lx.tmp", static_cast<unsigned long>(tag));
    return directory + name;
}

}  // namespace filesystem_detail
}  // namespace zk
