#pragma once
// powergg.dll, the Windows stand-in host, as messenger.exe drives it. Plugins
// see only the host's exports by name (platform/HostExports.h); the messenger,
// which loads the host, reaches this control interface through the one export
// `zk_host_control`. Both modules come from the same build, so the interface
// may pass standard library types (both use the same C run-time heap).

#include <windows.h>

#include <string>
#include <vector>

#include "host/HostCore.h"

namespace zk::testbed::win32 {

using testbed::HookRecord;
using testbed::kHostControlExport;

// A plugin that did not load: its file and the system's error code.
struct PluginFailure {
    std::string file;
    DWORD error = 0;
};

class HostControl {
  public:
    virtual ~HostControl() = default;

    // The messenger announces itself before it loads plugins: its main window,
    // the popup menu of its menu bar into which the plugins' items go, and the
    // first command identifier the host may give them (WM_COMMAND of the
    // main window reaches HandleCommand).
    virtual void Attach(HWND mainWindow, HMENU pluginMenu, UINT firstCommand) = 0;

    // Loads every "*.dll" of `folder` (Windows path), in name order, with
    // LoadLibraryA; each plugin starts in its DllMain. An empty folder means
    // the "plugins" folder beside powergg.dll. Returns how many loaded.
    virtual int LoadPlugins(const std::string& folder) = 0;
    virtual std::vector<std::string> Plugins() = 0;  // loaded, file names
    virtual std::vector<HMODULE> PluginModules() = 0;
    virtual std::vector<PluginFailure> PluginFailures() = 0;
    // Unloads the plugins, last loaded first. Before each goes, the host takes
    // back what it gave it: its menu items and callbacks are dropped and its
    // hooks undone where the import table still points at them, so that the
    // messenger never calls into an unloaded library.
    virtual void UnloadPlugins() = 0;

    // The main window received WM_COMMAND `command`: when it is a plugin's
    // menu item, its handler is called with `value` and `result` receives
    // what it returned. False for any other command.
    virtual bool HandleCommand(UINT command, int value, int& result) = 0;

    // Calls every profile-change callback with the directory (ending in a
    // backslash), in registration order; then every buddy-list callback.
    virtual void ReportProfile(const std::string& profileDir) = 0;
    virtual void ReportBuddyListChange() = 0;

    virtual std::vector<HookRecord> Hooks() = 0;
};

using HostControlAccessor = HostControl* (*)();

}  // namespace zk::testbed::win32
