#include "state/PluginState.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/NeverDestroyed.h"
#include "state/ChatWindow.h"

namespace zk {

PluginState& TheState() {
    static NeverDestroyed<PluginState> state;
    return state.get();
}

void RememberChatTitleLocked(PluginState& state, WindowHandle window, std::string key) {
    std::erase_if(state.chatTitles,
                  [window](const ChatTitle& title) { return title.window == window; });
    if (state.chatTitles.size() >= kMaxChatTitles) {
        state.chatTitles.erase(state.chatTitles.begin());
    }
    state.chatTitles.push_back(ChatTitle{window, std::move(key)});
}

const std::string* ChatTitleKeyLocked(const PluginState& state, WindowHandle window) {
    const auto it =
        std::find_if(state.chatTitles.begin(), state.chatTitles.end(),
                     [window](const ChatTitle& title) { return title.window == window; });
    return it == state.chatTitles.end() ? nullptr : &it->key;
}

std::vector<ContactEntry> RematchChatWindowsLocked(PluginState& state) {
    // Newest title first: a record goes to the window titled last of those
    // naming it. An older one may be a closed chat of the same contact, whose
    // handle stays behind here and may sort either side of the open one's.
    std::vector<ContactEntry> changed;
    std::set<std::string> tied;
    for (auto title = state.chatTitles.rbegin(); title != state.chatTitles.rend(); ++title) {
        const std::string key = MatchChatKey(state.contacts, title->key);
        if (!state.contacts.Find(key) || !tied.insert(key).second) {
            continue;
        }
        ContactEntry& record = state.contacts.FindOrCreate(key);
        if (record.chatWindow != title->window) {
            record.chatWindow = title->window;
            changed.push_back(record);
        }
    }
    return changed;
}

ProfileView TakeProfileLocked(const PluginState& state) {
    return {state.profileGeneration, state.keysDir, state.configPath, state.cipherGeneration};
}

ProfileView TakeProfile() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return TakeProfileLocked(state);
}

void ResetPluginState() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Clear();
    state.pluginActive = 0;
    state.profileDir.clear();
    state.keysDir.clear();
    state.configPath.clear();
    state.addressBookPath.clear();
    state.profileGeneration = 0;
    state.cipherGeneration = 0;
    state.icons = {};
    state.neutralIconCaptured = false;
    state.replacedNeutralIcon = nullptr;
    state.settings = SettingsValues{};
    state.chatTitles.clear();
    state.socket = 0;
}

}  // namespace zk
