#include "host/HostCore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zk::testbed {
namespace {

std::string BoundedCopy(const char* text) {
    return text == nullptr ? std::string()
                           : std::string(text, strnlen(text, HostCore::kMaxTextFromPlugin));
}

// Registers a callback at the end of its list; 1, or 0 for none.
template <typename Callback>
int AddTo(std::mutex& mutex, std::vector<Callback>& list, Callback callback) {
    if (callback == nullptr) {
        return 0;
    }
    const std::lock_guard lock(mutex);
    list.push_back(callback);
    return 1;
}

// Calls every callback of a copy of the list taken under the lock.
template <typename Callback, typename... Args>
void CallEach(std::mutex& mutex, const std::vector<Callback>& list, const Args&... args) {
    std::vector<Callback> callbacks;
    {
        const std::lock_guard lock(mutex);
        callbacks = list;
    }
    for (const auto callback : callbacks) {
        callback(args...);
    }
}

}  // namespace

// ---- The exports by name -------------------------------------------------------

const char* HostCore::CommandLine() {
    const std::lock_guard lock(m_mutex);
    return m_commandLine.c_str();
}

const char* HostCore::SystemDir() {
    const std::lock_guard lock(m_mutex);
    return m_systemDir.c_str();
}

int HostCore::Hook(const char* module, const char* function, void* replacement, void** original) {
    if (module == nullptr || function == nullptr || replacement == nullptr || original == nullptr) {
        return 0;
    }
    const std::lock_guard lock(m_mutex);
    const FoundImport found = FindImport(module, function);
    if (found.slot == nullptr) {
        return 0;  // the messenger imports no such function: nothing changes
    }
    // The underlying function is handed over before the slot points at the
    // replacement, so a messenger thread that already calls the replacement
    // finds it in place.
    void* current = ReadImport(found.slot);
    for (;;) {
        *original = current;
        if (ExchangeImport(found.slot, current, replacement)) {
            break;
        }
        void* now = ReadImport(found.slot);
        if (now == current) {
            return 0;  // the slot cannot be written
        }
        current = now;
    }
    m_hooks.push_back(HookEntry{found.slot, replacement, current});
    m_hookRecords.push_back(HookRecord{BoundedCopy(found.module), BoundedCopy(found.function)});
    return 1;
}

int HostCore::MenuInit(host::MenuHandler handler, const char* label, int flags) {
    if (handler == nullptr) {
        return 0;
    }
    const std::lock_guard lock(m_mutex);
    if (FindMenuItem(handler) != nullptr) {
        return 0;  // the handler names one item only
    }
    MenuItem item{handler, BoundedCopy(label), flags, 0};
    if (!ShowMenuItem(item)) {
        return 0;
    }
    m_menu.push_back(std::move(item));
    return 1;
}

int HostCore::MenuSet(host::MenuHandler handler, int flags) {
    const std::lock_guard lock(m_mutex);
    MenuItem* item = FindMenuItem(handler);
    if (item == nullptr || !ShowMenuCheck(*item, flags)) {
        return 0;
    }
    item->flags = flags;
    return 1;
}

int HostCore::MenuChangeText(host::MenuHandler handler, const char* label) {
    const std::lock_guard lock(m_mutex);
    MenuItem* item = FindMenuItem(handler);
    if (item == nullptr) {
        return 0;
    }
    std::string text = BoundedCopy(label);
    if (!ShowMenuText(*item, text)) {
        return 0;
    }
    item->label = std::move(text);
    return 1;
}

int HostCore::OnProfileChange(host::ProfileChangeCallback callback) {
    if (AddTo(m_mutex, m_profileCallbacks, callback) == 0) {
        return 0;
    }
    // A host that knows the profile when a plugin loads (one loaded after the
    // login) and reports it at once, from inside the registration: while the
    // plugin is still starting, on Windows under the loader lock.
    if (const char* profile = std::getenv(kProfileAtRegistrationVariable);
        profile != nullptr && *profile != '\0') {
        callback(profile);
    }
    return 1;
}

int HostCore::OnBuddyListChange(host::BuddyListChangeCallback callback) {
    return AddTo(m_mutex, m_buddyCallbacks, callback);
}

int HostCore::Patch(void* address, const void* bytes, int size) {
    (void)address;
    (void)bytes;
    (void)size;
    return 0;
}

// ---- Shared by both control interfaces ----------------------------------------------

std::vector<std::string> HostCore::Plugins() {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& plugin : m_plugins) {
        names.push_back(plugin.file.name);
    }
    return names;
}

void HostCore::UnloadPlugins() {
    for (;;) {
        void* handle = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            if (m_plugins.empty()) {
                return;
            }
            const LoadedPlugin plugin = m_plugins.back();
            m_plugins.pop_back();
            WithdrawFrom(plugin.module.base);
            handle = plugin.module.handle;
        }
        UnloadModule(handle);
    }
}

void HostCore::ReportProfile(const std::string& profileDir) {
    CallEach(m_mutex, m_profileCallbacks, profileDir.c_str());
}

void HostCore::ReportBuddyListChange() {
    CallEach(m_mutex, m_buddyCallbacks);
}

std::vector<HookRecord> HostCore::Hooks() {
    const std::lock_guard lock(m_mutex);
    return m_hookRecords;
}

// ---- For the platform part -----------------------------------------------------------

void HostCore::SetCommandLine(std::string commandLine) {
    const std::lock_guard lock(m_mutex);
    m_commandLine = std::move(commandLine);
}

void HostCore::SetSystemDir(std::string dir) {
    const std::lock_guard lock(m_mutex);
    m_systemDir = std::move(dir);
}

int HostCore::LoadPluginFiles(std::vector<PluginFile> files) {
    std::sort(files.begin(), files.end(),
              [](const PluginFile& a, const PluginFile& b) { return a.name < b.name; });
    int loaded = 0;
    for (const auto& file : files) {
        if (IsLoaded(file)) {
            continue;
        }
        // Not under the lock: the plugin's start-up calls the exports.
        const LoadedModule module = LoadModule(file);
        if (module.handle == nullptr) {
            continue;
        }
        const std::lock_guard lock(m_mutex);
        m_plugins.push_back(LoadedPlugin{file, module});
        ++loaded;
    }
    return loaded;
}

std::vector<void*> HostCore::PluginHandles() {
    const std::lock_guard lock(m_mutex);
    std::vector<void*> handles;
    for (const auto& plugin : m_plugins) {
        handles.push_back(plugin.module.handle);
    }
    return handles;
}

std::vector<PluginMenuItem> HostCore::MenuItems() {
    const std::lock_guard lock(m_mutex);
    std::vector<PluginMenuItem> items;
    for (const auto& item : m_menu) {
        items.push_back(PluginMenuItem{item.label, item.flags});
    }
    return items;
}

bool HostCore::ChooseMenuItem(const std::function<bool(const MenuItem&)>& which, int value,
                              int& result) {
    host::MenuHandler handler = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_menu.begin(), m_menu.end(), which);
        if (it == m_menu.end()) {
            return false;
        }
        handler = it->handler;
    }
    result = handler(value);
    return true;
}

// The menu that only the core keeps takes every change.
bool HostCore::ShowMenuItem(MenuItem& item) {
    (void)item;
    return true;
}
bool HostCore::ShowMenuCheck(const MenuItem& item, int flags) {
    (void)item;
    (void)flags;
    return true;
}
bool HostCore::ShowMenuText(const MenuItem& item, const std::string& label) {
    (void)item;
    (void)label;
    return true;
}
void HostCore::RemoveMenuItem(const MenuItem& item) {
    (void)item;
}

// ---- Private -----------------------------------------------------------------------

HostCore::MenuItem* HostCore::FindMenuItem(host::MenuHandler handler) {
    const auto it = std::find_if(m_menu.begin(), m_menu.end(), [handler](const MenuItem& item) {
        return item.handler == handler;
    });
    return it == m_menu.end() ? nullptr : &*it;
}

bool HostCore::IsLoaded(const PluginFile& file) {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_plugins.begin(), m_plugins.end(), [&](const LoadedPlugin& plugin) {
        return IsSamePluginFile(plugin.file, file);
    });
}

// Drops the menu items and callbacks whose code lies in the module at `base`
// and undoes its hooks, newest first, where the slot still holds its
// replacement. Called under the lock.
void HostCore::WithdrawFrom(const void* base) {
    if (base == nullptr) {
        return;
    }
    const auto withdrawn = [&](const MenuItem& item) { return IsIn(item.handler, base); };
    for (const auto& item : m_menu) {
        if (withdrawn(item)) {
            RemoveMenuItem(item);
        }
    }
    std::erase_if(m_menu, withdrawn);
    std::erase_if(m_profileCallbacks, [&](auto callback) { return IsIn(callback, base); });
    std::erase_if(m_buddyCallbacks, [&](auto callback) { return IsIn(callback, base); });
    const auto replacedFrom = [&](const HookEntry& hook) {
        return ModuleOf(hook.replacement) == base;
    };
    for (auto it = m_hooks.rbegin(); it != m_hooks.rend(); ++it) {
        if (replacedFrom(*it)) {
            (void)ExchangeImport(it->slot, it->replacement, it->original);
        }
    }
    std::erase_if(m_hooks, replacedFrom);
}

}  // namespace zk::testbed
