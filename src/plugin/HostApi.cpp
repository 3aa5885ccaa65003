/*
 * Resolves the host's exports by name into a HostApi, with compile-time checks that the index enum
 * matches host::kExportNames entry for entry. ResolveHostApi resets the struct, finds the host
 * module through the ModuleLookup port, and looks up every name in array order. It then casts each
 * slot to its function type; only the five exports the plugin calls decide success.
 */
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
    // Not an export but the count, which the static_assert compares with the array's size.
    kExportCount,
};

constexpr bool NameAt(ExportIndex index, std::string_view name) {
    return std::string_view(host::kExportNames[index]) == name;
}
static_assert(std::size(host::kExportNames) == kExportCount);
// Reordering kExportNames or this enum fails the build here, instead of binding a pointer to the
// wrong function type.
static_assert(NameAt(kGetCmdLine, "GetCmdLine") && NameAt(kGetFileVersion, "GetFileVersion") &&
              NameAt(kGetSystemDir, "GetSystemDir") &&
              NameAt(kGetSystemVersion, "GetSystemVersion") && NameAt(kHook, "Hook") &&
              NameAt(kMenuChangeText, "MenuChangeText") && NameAt(kMenuInit, "MenuInit") &&
              NameAt(kMenuSet, "MenuSet") && NameAt(kOnBuddyListChange, "OnBuddyListChange") &&
              NameAt(kOnProfileChange, "OnProfileChange") && NameAt(kPatch, "Patch"));

}  // namespace

bool HostApi::HasCalledExports() const {
    return hook != nullptr && menuInit != nullptr && menuSet != nullptr &&
           onBuddyListChange != nullptr && onProfileChange != nullptr;
}

HostApiResult ResolveHostApi(ModuleLookup* modules, HostApi& api) {
    // Reset first, so that every early return leaves all pointers null and nothing from an earlier
    // resolve survives.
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
    api.getCmdLine = ExportAs<host::GetTextFn>(found[kGetCmdLine]);
    api.getFileVersion = ExportAs<host::GetTextFn>(found[kGetFileVersion]);
    api.getSystemDir = ExportAs<host::GetTextFn>(found[kGetSystemDir]);
    api.getSystemVersion = ExportAs<host::GetTextFn>(found[kGetSystemVersion]);
    api.hook = ExportAs<host::HookFn>(found[kHook]);
    api.menuChangeText = ExportAs<host::MenuChangeTextFn>(found[kMenuChangeText]);
    api.menuInit = ExportAs<host::MenuInitFn>(found[kMenuInit]);
    api.menuSet = ExportAs<host::MenuSetFn>(found[kMenuSet]);
    api.onBuddyListChange = ExportAs<host::OnBuddyListChangeFn>(found[kOnBuddyListChange]);
    api.onProfileChange = ExportAs<host::OnProfileChangeFn>(found[kOnProfileChange]);
    api.patch = ExportAs<host::PatchFn>(found[kPatch]);
    // The optional exports may be null even on kResolved. On kMissingExport the module and the
    // pointers that were found stay filled.
    return api.HasCalledExports() ? HostApiResult::kResolved : HostApiResult::kMissingExport;
}

}  // namespace zk
