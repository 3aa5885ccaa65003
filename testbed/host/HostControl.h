#pragma once
// The stand-in host, libpowergg.so, as the stand-in messenger drives it. The
// plugins see only the host's exports by name (platform/HostExports.h); the
// messenger, which loads the host, reaches this control interface through the
// one export `zk_host_control`.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "host/HostCore.h"

namespace zk::testbed {

// One entry of the messenger's import table: the function that the messenger
// calls for `function` of `module`. The messenger loads `address` afresh for
// every call, so that a hook installed by the host takes effect at once.
struct ImportSlot {
    const char* module;    // "wsock32.dll", "user32.dll"
    const char* function;  // "recv", "SetWindowTextA", ...
    std::atomic<void*> address;
};

class HostControl {
  public:
    virtual ~HostControl() = default;

    // The messenger announces itself before it loads plugins: its import table
    // (which must outlive the host's use of it) and its command line, which
    // GetCmdLine reports (its text stays valid until the next Attach).
    virtual void Attach(ImportSlot* imports, std::size_t count, const std::string& commandLine) = 0;

    // Loads every "*.so" of `folder`, in name order; each plugin starts from its
    // constructor. Returns how many loaded; failures are kept in PluginErrors.
    virtual int LoadPlugins(const std::string& folder) = 0;
    virtual std::vector<std::string> Plugins() = 0;       // loaded, file names
    virtual std::vector<std::string> PluginErrors() = 0;  // one text per failure
    // Unloads the plugins, last loaded first. Before each goes, the host takes
    // back what it gave the plugin: its menu items and callbacks are dropped and
    // its hooks undone (where the table still points at them), so that the
    // messenger never calls into an unloaded library.
    virtual void UnloadPlugins() = 0;

    virtual std::vector<PluginMenuItem> MenuItems() = 0;
    // The user chooses the first item with that label: its handler is called
    // with `value`, and `result` receives what it returned. False when no item
    // has the label.
    virtual bool ChooseMenuItem(const std::string& label, int value, int& result) = 0;

    // Calls every profile-change callback with the directory (which should end
    // in a path separator), in the order they were registered.
    virtual void ReportProfile(const std::string& profileDir) = 0;
    // Calls every buddy-list callback.
    virtual void ReportBuddyListChange() = 0;

    virtual std::vector<HookRecord> Hooks() = 0;
};

// The host's one control object.
using HostControlAccessor = HostControl* (*)();

}  // namespace zk::testbed
