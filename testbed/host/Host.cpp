// libpowergg.so: the stand-in of the host that loads plugins into the
// messenger. It offers the host's exports by name with the signatures of
// plugin/HostExports.h, patches the messenger's import table for Hook, keeps
// the plugin menu and the profile and buddy-list callbacks, and loads and
// unloads the plugins of a folder.
//
// The host keeps its state behind one lock and never holds it while it calls
// out: into a plugin's callback, a menu handler, or dlopen and dlclose (whose
// constructors and destructors call back into the exports).

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "host/HostControl.h"
#include "plugin/HostExports.h"

#define ZK_HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace zk::testbed {
namespace {

// Longest name or label taken from a plugin; the rest of a longer text is cut.
constexpr std::size_t kMaxTextFromPlugin = 255;

std::string BoundedCopy(const char* text) {
    return text == nullptr ? std::string() : std::string(text, strnlen(text, kMaxTextFromPlugin));
}

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    const std::size_t length = strnlen(b, kMaxTextFromPlugin + 1);
    if (a.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The start of the loaded object that holds `address`, or null.
const void* ModuleBaseOf(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

template <typename Function>
const void* ModuleBaseOfFunction(Function function) {
    return ModuleBaseOf(reinterpret_cast<const void*>(function));
}

struct MenuEntry {
    host::MenuHandler handler;
    std::string label;
    int flags;
};

struct HookEntry {
    ImportSlot* slot;
    void* replacement;
    void* original;
};

struct LoadedPlugin {
    std::string path;
    void* handle;
    const void* base;
};

class Host final : public HostControl {
  public:
    // ---- The exports -------------------------------------------------------

    const char* CommandLine() {
        const std::lock_guard lock(m_mutex);
        return m_commandLine.c_str();
    }
    const char* SystemDir() {
        const std::lock_guard lock(m_mutex);
        return m_systemDir.c_str();
    }

    int Hook(const char* module, const char* function, void* replacement, void** original) {
        if (module == nullptr || function == nullptr || replacement == nullptr ||
            original == nullptr) {
            return 0;
        }
        const std::lock_guard lock(m_mutex);
        ImportSlot* slot = nullptr;
        for (std::size_t i = 0; i < m_importCount; ++i) {
            if (EqualsIgnoringAsciiCase(m_imports[i].module, module) &&
                std::strcmp(m_imports[i].function, function) == 0) {
                slot = &m_imports[i];
                break;
            }
        }
        if (slot == nullptr) {
            return 0;  // the messenger imports no such function: nothing changes
        }
        // The underlying function is handed over before the table points at
        // the replacement, so a messenger thread that already calls the
        // replacement finds it in place.
        void* current = slot->address.load(std::memory_order_acquire);
        do {
            *original = current;
        } while (
            !slot->address.compare_exchange_weak(current, replacement, std::memory_order_acq_rel));
        m_hooks.push_back(HookEntry{slot, replacement, current});
        m_hookRecords.push_back(HookRecord{slot->module, slot->function});
        return 1;
    }

    int MenuInit(host::MenuHandler handler, const char* label, int flags) {
        if (handler == nullptr) {
            return 0;
        }
        const std::lock_guard lock(m_mutex);
        if (FindMenuEntry(handler) != nullptr) {
            return 0;  // the handler names one item only
        }
        m_menu.push_back(MenuEntry{handler, BoundedCopy(label), flags});
        return 1;
    }

    int MenuSet(host::MenuHandler handler, int flags) {
        const std::lock_guard lock(m_mutex);
        MenuEntry* entry = FindMenuEntry(handler);
        if (entry == nullptr) {
            return 0;
        }
        entry->flags = flags;
        return 1;
    }

    int MenuChangeText(host::MenuHandler handler, const char* label) {
        const std::lock_guard lock(m_mutex);
        MenuEntry* entry = FindMenuEntry(handler);
        if (entry == nullptr) {
            return 0;
        }
        entry->label = BoundedCopy(label);
        return 1;
    }

    int OnProfileChange(host::ProfileChangeCallback callback) {
        if (callback == nullptr) {
            return 0;
        }
        const std::lock_guard lock(m_mutex);
        m_profileCallbacks.push_back(callback);
        return 1;
    }

    int OnBuddyListChange(host::BuddyListChangeCallback callback) {
        if (callback == nullptr) {
            return 0;
        }
        const std::lock_guard lock(m_mutex);
        m_buddyCallbacks.push_back(callback);
        return 1;
    }

    // ---- HostControl ---------------------------------------------------------

    void Attach(ImportSlot* imports, std::size_t count, const std::string& commandLine) override {
        const std::lock_guard lock(m_mutex);
        m_imports = imports;
        m_importCount = imports == nullptr ? 0 : count;
        m_commandLine = commandLine;
    }

    int LoadPlugins(const std::string& folder) override {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".so" && it->is_regular_file(error)) {
                files.push_back(it->path());
            }
        }
        if (error) {
            const std::lock_guard lock(m_mutex);
            m_errors.push_back(folder + ": " + error.message());
            return 0;
        }
        std::sort(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
        int loaded = 0;
        for (const auto& file : files) {
            const std::string path = file.string();
            if (IsLoaded(path)) {
                continue;
            }
            // Not under the lock: the plugin's constructor calls the exports.
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            const std::lock_guard lock(m_mutex);
            if (handle == nullptr) {
                const char* why = dlerror();
                m_errors.push_back(why != nullptr ? why : path + ": cannot be loaded");
                continue;
            }
            link_map* map = nullptr;
            const void* base = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr
                                   ? ModuleBaseOf(map->l_ld)
                                   : nullptr;
            m_plugins.push_back(LoadedPlugin{path, handle, base});
            ++loaded;
        }
        return loaded;
    }

    std::vector<std::string> Plugins() override {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        for (const auto& plugin : m_plugins) {
            names.push_back(std::filesystem::path(plugin.path).filename().string());
        }
        return names;
    }

    std::vector<std::string> PluginErrors() override {
        const std::lock_guard lock(m_mutex);
        return m_errors;
    }

    void UnloadPlugins() override {
        for (;;) {
            void* handle = nullptr;
            {
                const std::lock_guard lock(m_mutex);
                if (m_plugins.empty()) {
                    return;
                }
                const LoadedPlugin plugin = m_plugins.back();
                m_plugins.pop_back();
                WithdrawFrom(plugin.base);
                handle = plugin.handle;
            }
            dlclose(handle);  // the plugin's destructor runs here
        }
    }

    std::vector<PluginMenuItem> MenuItems() override {
        const std::lock_guard lock(m_mutex);
        std::vector<PluginMenuItem> items;
        for (const auto& entry : m_menu) {
            items.push_back(PluginMenuItem{entry.label, entry.flags});
        }
        return items;
    }

    bool ChooseMenuItem(const std::string& label, int value, int& result) override {
        host::MenuHandler handler = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            const auto it = std::find_if(m_menu.begin(), m_menu.end(),
                                         [&](const MenuEntry& e) { return e.label == label; });
            if (it == m_menu.end()) {
                return false;
            }
            handler = it->handler;
        }
        result = handler(value);
        return true;
    }

    void ReportProfile(const std::string& profileDir) override {
        std::vector<host::ProfileChangeCallback> callbacks;
        {
            const std::lock_guard lock(m_mutex);
            callbacks = m_profileCallbacks;
        }
        for (const auto callback : callbacks) {
            callback(profileDir.c_str());
        }
    }

    void ReportBuddyListChange() override {
        std::vector<host::BuddyListChangeCallback> callbacks;
        {
            const std::lock_guard lock(m_mutex);
            callbacks = m_buddyCallbacks;
        }
        for (const auto callback : callbacks) {
            callback();
        }
    }

    std::vector<HookRecord> Hooks() override {
        const std::lock_guard lock(m_mutex);
        return m_hookRecords;
    }

    void SetSystemDir(std::string dir) { m_systemDir = std::move(dir); }

  private:
    MenuEntry* FindMenuEntry(host::MenuHandler handler) {
        const auto it = std::find_if(m_menu.begin(), m_menu.end(), [handler](const MenuEntry& e) {
            return e.handler == handler;
        });
        return it == m_menu.end() ? nullptr : &*it;
    }

    bool IsLoaded(const std::string& path) {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_plugins.begin(), m_plugins.end(),
                           [&](const LoadedPlugin& p) { return p.path == path; });
    }

    // Drops the menu items and callbacks whose code lies in the module at
    // `base` and undoes its hooks, newest first, where the table still points
    // at its replacement. Called under the lock.
    void WithdrawFrom(const void* base) {
        if (base == nullptr) {
            return;
        }
        std::erase_if(
            m_menu, [base](const MenuEntry& e) { return ModuleBaseOfFunction(e.handler) == base; });
        std::erase_if(m_profileCallbacks,
                      [base](auto callback) { return ModuleBaseOfFunction(callback) == base; });
        std::erase_if(m_buddyCallbacks,
                      [base](auto callback) { return ModuleBaseOfFunction(callback) == base; });
        for (auto it = m_hooks.rbegin(); it != m_hooks.rend(); ++it) {
            if (ModuleBaseOf(it->replacement) == base) {
                void* expected = it->replacement;
                it->slot->address.compare_exchange_strong(expected, it->original,
                                                          std::memory_order_acq_rel);
            }
        }
        std::erase_if(m_hooks,
                      [base](const HookEntry& h) { return ModuleBaseOf(h.replacement) == base; });
    }

    std::mutex m_mutex;
    ImportSlot* m_imports = nullptr;
    std::size_t m_importCount = 0;
    std::string m_commandLine;
    std::string m_systemDir;
    std::vector<MenuEntry> m_menu;
    std::vector<host::ProfileChangeCallback> m_profileCallbacks;
    std::vector<host::BuddyListChangeCallback> m_buddyCallbacks;
    std::vector<HookEntry> m_hooks;
    std::vector<HookRecord> m_hookRecords;
    std::vector<LoadedPlugin> m_plugins;
    std::vector<std::string> m_errors;
};

std::string FolderOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string folder = std::filesystem::path(info.dli_fname).parent_path().string();
    return folder.empty() ? folder : folder + "/";
}

Host& TheHost();

}  // namespace
}  // namespace zk::testbed

using zk::testbed::TheHost;

// ---- The exports, by name ---------------------------------------------------------

// The host's texts that no plugin of ours reads: the messenger's command line,
// the host's version, its folder and the messenger's version as the host
// reports it.
ZK_HOST_EXPORT const char* ZK_STDCALL GetCmdLine() {
    return TheHost().CommandLine();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetFileVersion() {
    return "1.0.0.0";
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetSystemDir() {
    return TheHost().SystemDir();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetSystemVersion() {
    return "testbed";
}

ZK_HOST_EXPORT int ZK_STDCALL Hook(const char* module, const char* function, void* replacement,
                                   void** original) {
    return TheHost().Hook(module, function, replacement, original);
}

ZK_HOST_EXPORT int ZK_STDCALL MenuChangeText(zk::host::MenuHandler handler, const char* label) {
    return TheHost().MenuChangeText(handler, label);
}
ZK_HOST_EXPORT int ZK_STDCALL MenuInit(zk::host::MenuHandler handler, const char* label,
                                       int flags) {
    return TheHost().MenuInit(handler, label, flags);
}
ZK_HOST_EXPORT int ZK_STDCALL MenuSet(zk::host::MenuHandler handler, int flags) {
    return TheHost().MenuSet(handler, flags);
}
ZK_HOST_EXPORT int ZK_STDCALL OnBuddyListChange(zk::host::BuddyListChangeCallback callback) {
    return TheHost().OnBuddyListChange(callback);
}
ZK_HOST_EXPORT int ZK_STDCALL OnProfileChange(zk::host::ProfileChangeCallback callback) {
    return TheHost().OnProfileChange(callback);
}

// Patching the messenger's code in memory: the stand-in messenger has no code
// to patch, and the host refuses rather than write where it is told.
ZK_HOST_EXPORT int ZK_STDCALL Patch(void* address, const void* bytes, int size) {
    (void)address;
    (void)bytes;
    (void)size;
    return 0;
}

ZK_HOST_EXPORT zk::testbed::HostControl* zk_host_control() {
    return &TheHost();
}

namespace zk::testbed {
namespace {

// Every export has exactly the shape that the plugin resolves it with.
static_assert(std::is_same_v<decltype(&::Hook), host::HookFn>);
static_assert(std::is_same_v<decltype(&::MenuInit), host::MenuInitFn>);
static_assert(std::is_same_v<decltype(&::MenuSet), host::MenuSetFn>);
static_assert(std::is_same_v<decltype(&::OnProfileChange), host::OnProfileChangeFn>);
static_assert(std::is_same_v<decltype(&::OnBuddyListChange), host::OnBuddyListChangeFn>);
static_assert(std::is_same_v<decltype(&::GetCmdLine), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::GetFileVersion), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::GetSystemDir), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::GetSystemVersion), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::Patch), host::PatchFn>);
static_assert(std::is_same_v<decltype(&::MenuChangeText), host::MenuChangeTextFn>);
static_assert(std::is_same_v<decltype(&::zk_host_control), HostControlAccessor>);

Host& TheHost() {
    static Host host;
    static const bool located = [] {
        host.SetSystemDir(FolderOf(reinterpret_cast<const void*>(&::GetSystemDir)));
        return true;
    }();
    (void)located;
    return host;
}

}  // namespace
}  // namespace zk::testbed
