#pragma once
// The host's plugin interface as the plugin resolved it: the host module and
// one pointer per export, looked up by name in the order of
// host::kExportNames. The library exports nothing of its own; it finds the
// host already loaded in the process and never loads it.

#include "platform/HostExports.h"
#include "platform/Ports.h"

namespace zk {

// The host module, as it is named on Windows ("libpowergg.so" stands in for
// it on Linux: the ModuleLookup port maps the name).
inline constexpr const char* kHostModule = "powergg.dll";

struct HostApi {
    ModuleHandle module = nullptr;
    // In the order of host::kExportNames. Called: hook, menuInit, menuSet,
    // onBuddyListChange, onProfileChange. Resolved but never called:
    // getCmdLine, getFileVersion, getSystemDir, getSystemVersion,
    // menuChangeText, patch.
    host::GetTextFn getCmdLine = nullptr;
    host::GetTextFn getFileVersion = nullptr;
    host::GetTextFn getSystemDir = nullptr;
    host::GetTextFn getSystemVersion = nullptr;
    host::HookFn hook = nullptr;
    host::MenuChangeTextFn menuChangeText = nullptr;
    host::MenuInitFn menuInit = nullptr;
    host::MenuSetFn menuSet = nullptr;
    host::OnBuddyListChangeFn onBuddyListChange = nullptr;
    host::OnProfileChangeFn onProfileChange = nullptr;
    host::PatchFn patch = nullptr;

    // True when every export the plugin calls was found: Hook, MenuInit,
    // MenuSet, OnBuddyListChange and OnProfileChange.
    bool HasCalledExports() const;
};

enum class HostApiResult {
    kResolved,       // the host is loaded and offers every export we call
    kHostNotLoaded,  // powergg.dll is not in the process (or no lookup port)
    kMissingExport,  // the host lacks one of the five exports we call
};

// Looks up the host module and its eleven exports, in the order of
// host::kExportNames, and fills `api` (all null when the host is not loaded).
// An export the host lacks stays null. A host without one of the exports that
// the plugin calls cannot be used at all: a plugin that registered its menu
// but could not hook, or hooked but could never learn the profile, would be
// half there, so the caller refuses to start instead (kMissingExport). The
// exports that are only resolved may be missing.
HostApiResult ResolveHostApi(ModuleLookup* modules, HostApi& api);

}  // namespace zk
