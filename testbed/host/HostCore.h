#pragma once
// The stand-in host's logic that does not depend on the system, shared by
// libpowergg.so (host/Host.cpp) and powergg.dll (win32/host/PowerGG.cpp):
// which plugin was given which menu items, callbacks and hooks (told by the
// module that holds the function's code), the menu items, the profile and
// buddy-list callbacks, the record of Hook calls, and what the host takes back
// when a plugin unloads. The exports by name (host/HostExports.cpp) hand every
// call to it.
//
// Each host adds its platform part by deriving from HostCore: how a plugin
// library is loaded and unloaded and its failure recorded, how an import slot
// is found and written, which module holds an address, and where the menu is
// shown.
//
// The core keeps its state, and the platform part's, behind one lock and
// never holds it while it calls out: into a plugin's callback or menu handler,
// or while a library is loaded or unloaded (its start-up and shut-down call
// back into the exports).

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostExports.h"

#if defined(_WIN32)
// On i686 the linker strips the "@N" of the standard calling convention from
// these names (--kill-at), so the table holds the bare names the plugin asks
// GetProcAddress for.
#define ZK_HOST_EXPORT extern "C" __declspec(dllexport)
#else
#define ZK_HOST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace zk::testbed {

// One call of Hook that patched the messenger's import table, in call order.
struct HookRecord {
    std::string module;
    std::string function;
};

struct PluginMenuItem {
    std::string label;  // Windows-1250
    int flags = 0;      // as MenuInit and MenuSet gave them; 8 is the check mark
};

// The export through which the messenger reaches the host's control object.
inline constexpr const char* kHostControlExport = "zk_host_control";

// The environment variable that makes the host report a profile from inside
// OnProfileChange: its value is the profile directory (ending in a separator).
inline constexpr char kProfileAtRegistrationVariable[] = "ZK_HOST_PROFILE_AT_REGISTRATION";

class HostCore {
  public:
    // Longest name or label taken from a plugin; the rest of a longer text is cut.
    static constexpr std::size_t kMaxTextFromPlugin = 255;

    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;
    virtual ~HostCore() = default;

    // ---- The exports by name ------------------------------------------------

    // The messenger's command line and the host's folder; each text stays
    // valid until it is set again.
    const char* CommandLine();
    const char* SystemDir();
    static const char* FileVersion() { return "1.0.0.0"; }
    static const char* SystemVersion() { return "testbed"; }

    // Finds the import (FindImport), hands its current address to `*original`
    // and then stores `replacement` in the slot (read again when another
    // writer changed it meanwhile); records the call. 0, the slot unchanged,
    // when the messenger has no such import or the slot cannot be written.
    int Hook(const char* module, const char* function, void* replacement, void** original);
    // The handler names one item: a second MenuInit with it is refused.
    int MenuInit(host::MenuHandler handler, const char* label, int flags);
    int MenuSet(host::MenuHandler handler, int flags);
    int MenuChangeText(host::MenuHandler handler, const char* label);
    // With kProfileAtRegistrationVariable set, the callback is also called at
    // once, from inside the registration, with the directory it names.
    int OnProfileChange(host::ProfileChangeCallback callback);
    int OnBuddyListChange(host::BuddyListChangeCallback callback);
    // Writing into the messenger's code: no plugin of ours asks for it, and the
    // host refuses rather than write where it is told.
    static int Patch(void* address, const void* bytes, int size);

    // ---- Shared by both hosts' control interfaces -----------------------------

    std::vector<std::string> Plugins();  // loaded, file names, in load order
    // Unloads the plugins, last loaded first. Before each goes, the host takes
    // back what it gave the plugin: its menu items and callbacks are dropped and
    // its hooks undone, newest first, where the slot still holds the
    // replacement, so that the messenger never calls into an unloaded library.
    void UnloadPlugins();
    // Calls every profile-change callback with the directory, in registration
    // order.
    void ReportProfile(const std::string& profileDir);
    // Calls every buddy-list callback, in registration order.
    void ReportBuddyListChange();
    std::vector<HookRecord> Hooks();

  protected:
    HostCore() = default;

    struct MenuItem {
        host::MenuHandler handler;
        std::string label;
        int flags;
        unsigned id;  // the platform's identifier of the item (a command), 0 until shown
    };
    // A plugin file as the platform part found it.
    struct PluginFile {
        std::string name;  // the file name, by which plugins load in order
        std::string path;  // what the platform loads
    };
    struct LoadedModule {
        void* handle = nullptr;      // what UnloadModule takes; null: not loaded
        const void* base = nullptr;  // the module as ModuleOf names it
    };
    struct FoundImport {
        void* slot = nullptr;  // null: no such import
        // The names the Hook call is recorded with.
        const char* module = nullptr;
        const char* function = nullptr;
    };

    void SetCommandLine(std::string commandLine);
    void SetSystemDir(std::string dir);

    // Loads the files that are not loaded yet, in name order; returns how many
    // loaded.
    int LoadPluginFiles(std::vector<PluginFile> files);
    std::vector<void*> PluginHandles();  // in load order
    std::vector<PluginMenuItem> MenuItems();
    // Calls the handler of the first item that `which` picks with `value`;
    // false when none does.
    bool ChooseMenuItem(const std::function<bool(const MenuItem&)>& which, int value, int& result);

    // The lock over the core's state, for the platform part's own.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }

    // ---- The platform part -----------------------------------------------------
    // Called with the lock held, except LoadModule and UnloadModule.

    virtual FoundImport FindImport(const char* module, const char* function) = 0;
    virtual void* ReadImport(void* slot) = 0;
    // Stores `value` in the slot when it still holds `expected`; true when it did.
    virtual bool ExchangeImport(void* slot, void* expected, void* value) = 0;
    // The module that holds `address` (its base), or null.
    virtual const void* ModuleOf(const void* address) = 0;
    virtual bool IsSamePluginFile(const PluginFile& loaded, const PluginFile& candidate) = 0;
    // Loads the library; its start-up runs here. A failure is recorded by the
    // platform part and answered with a null handle.
    virtual LoadedModule LoadModule(const PluginFile& file) = 0;
    virtual void UnloadModule(void* handle) = 0;  // the plugin's shut-down runs here
    // Where the menu is shown: a new item (which may get its `id`), its check
    // mark, its label, its removal. False when the item cannot be shown so;
    // the core then keeps the item as it was.
    virtual bool ShowMenuItem(MenuItem& item);
    virtual bool ShowMenuCheck(const MenuItem& item, int flags);
    virtual bool ShowMenuText(const MenuItem& item, const std::string& label);
    virtual void RemoveMenuItem(const MenuItem& item);

  private:
    struct HookEntry {
        void* slot;
        void* replacement;
        void* original;
    };
    struct LoadedPlugin {
        PluginFile file;
        LoadedModule module;
    };

    MenuItem* FindMenuItem(host::MenuHandler handler);
    bool IsLoaded(const PluginFile& file);
    template <typename Function>
    bool IsIn(Function function, const void* base) {
        return ModuleOf(reinterpret_cast<const void*>(function)) == base;
    }
    void WithdrawFrom(const void* base);

    std::mutex m_mutex;
    std::string m_commandLine;
    std::string m_systemDir;
    std::vector<MenuItem> m_menu;
    std::vector<host::ProfileChangeCallback> m_profileCallbacks;
    std::vector<host::BuddyListChangeCallback> m_buddyCallbacks;
    std::vector<HookEntry> m_hooks;
    std::vector<HookRecord> m_hookRecords;
    std::vector<LoadedPlugin> m_plugins;
};

// The host module's one host, which the exports by name call; each host
// module defines it.
HostCore& TheHostCore();

// A host's control object over its core: the control interface's methods
// that both hosts share are the core's.
template <typename Control>
class HostControlOver : public Control, public HostCore {
  public:
    std::vector<std::string> Plugins() override { return HostCore::Plugins(); }
    void UnloadPlugins() override { HostCore::UnloadPlugins(); }
    void ReportProfile(const std::string& profileDir) override {
        HostCore::ReportProfile(profileDir);
    }
    void ReportBuddyListChange() override { HostCore::ReportBuddyListChange(); }
    std::vector<HookRecord> Hooks() override { return HostCore::Hooks(); }
};

}  // namespace zk::testbed
