// ModuleLookup on Linux. A Windows module name is mapped to the stand-in's
// shared object, which is looked for among the objects already loaded
// (RTLD_NOLOAD matches the soname): nothing is ever loaded through here.

#include <dlfcn.h>

#include <array>
#include <cctype>
#include <utility>

#include "platform/posix/PosixPorts.h"

namespace zk {
namespace {

// The Windows modules the plugin looks for, and the testbed's stand-ins.
constexpr std::array<std::pair<const char*, const char*>, 3> kStandIns = {{
    {"powergg.dll", "libpowergg.so"},
    {"Notifier.dll", "libNotifier.so"},
    {"activitychecker.dll", "libactivitychecker.so"},
}};

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string SharedObjectFor(const std::string& moduleName) {
    for (const auto& [windowsName, sharedObject] : kStandIns) {
        if (SameIgnoringCase(moduleName, windowsName)) {
            return sharedObject;
        }
    }
    return std::string();
}

ModuleHandle PosixModuleLookup::FindLoaded(const char* fileName) {
    if (fileName == nullptr) {
        return nullptr;
    }
    const std::string sharedObject = SharedObjectFor(fileName);
    if (sharedObject.empty()) {
        return nullptr;
    }
    void* handle = dlopen(sharedObject.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (handle == nullptr) {
        return nullptr;
    }
    // RTLD_NOLOAD still counts a reference; give it back, so that the handle is
    // like GetModuleHandle's: valid while the module stays loaded, no longer.
    dlclose(handle);
    return static_cast<ModuleHandle>(handle);
}

void* PosixModuleLookup::FindExport(ModuleHandle module, const char* exportName) {
    if (module == nullptr || exportName == nullptr) {
        return nullptr;
    }
    return dlsym(static_cast<void*>(module), exportName);
}

}  // namespace zk
