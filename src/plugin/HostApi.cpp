#include "plugin/HostApi.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace zk {
namespace {

// Positions in host::kExportNames.
enum ExportIndex : std::size_t {
    kGetCmdLine,
    kGetFileVersion,
    kGetSystemDir,
    kGetSystemVersion,
    kHook,
    kMenuChangeText,
    kMenuInit,
    kMenuSet,
    kOnBuddyListChange,
    kOnProfileChange,
    kPatch,
    kExportCount,
};

constexpr bool NameAt(ExportIndex index, std::string_view name) {
    return std::string_view(host::kExportNames[index]) == name;
}
static_assert(std::size(host::kExportNames) == kExportCount);
static_assert(NameAt(kGetCmdLine, "GetCmdLine") && NameAt(kGetFileVersion, "GetFileVersion") &&
              NameAt(kGetSystemDir, "GetSystemDir") &&
              NameAt(kGetSystemVersion, "GetSystemVersion") && NameAt(kHook, "Hook") &&
              NameAt(kMenuChangeText, "MenuChangeText") && NameAt(kMenuInit, "MenuInit") &&
              NameAt(kMenuSet, "MenuSet") && NameAt(kOnBuddyListChange, "OnBuddyListChange") &&
              NameAt(kOnProfileChange, "OnProfileChange") && NameAt(kPatch, "Patch"));

// An export's address as the function it is. Exports are code, so the
// conversion from the lookup's data pointer is the one GetProcAddress and
// dlsym callers always make.
template <typename Function>
Function As(void* address) {
    static_assert(sizeof(Function) == sizeof(void*));
    return reinterpret_cast<Function>(address);
}

}  // namespace

bool HostApi::HasCalledExports() const {
    return hook != nullptr && menuInit != nullptr && menuSet != nullptr &&
           onBuddyListChange != nullptr && onProfileChange != nullptr;
}

HostApiResult ResolveHostApi(ModuleLookup* modules, HostApi& api) {
    api = HostApi{};
    if (modules == nullptr) {
        return HostApiResult::kHostNotLoaded;
    }
    const ModuleHandle module = modules->FindLoaded(kHostModule);
    if (module == nullptr) {
        return HostApiResult::kHostNotLoaded;
    }
    std::array<void*, kExportCount> found{};
    for (std::size_t i = 0; i < kExportCount; ++i) {
        found[i] = modules->FindExport(module, host::kExportNames[i]);
    }
    api.module = module;
    api.getCmdLine = As<host::GetTextFn>(found[kGetCmdLine]);
    api.getFileVersion = As<host::GetTextFn>(found[kGetFileVersion]);
    api.getSystemDir = As<host::GetTextFn>(found[kGetSystemDir]);
    api.getSystemVersion = As<host::GetTextFn>(found[kGetSystemVersion]);
    api.hook = As<host::HookFn>(found[kHook]);
    api.menuChangeText = As<host::MenuChangeTextFn>(found[kMenuChangeText]);
    api.menuInit = As<host::MenuInitFn>(found[kMenuInit]);
    api.menuSet = As<host::MenuSetFn>(found[kMenuSet]);
    api.onBuddyListChange = As<host::OnBuddyListChangeFn>(found[kOnBuddyListChange]);
    api.onProfileChange = As<host::OnProfileChangeFn>(found[kOnProfileChange]);
    api.patch = As<host::PatchFn>(found[kPatch]);
    return api.HasCalledExports() ? HostApiResult::kResolved : HostApiResult::kMissingExport;
}

}  // namespace zk
