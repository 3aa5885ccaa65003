#include "state/PluginState.h"

#include "common/NeverDestroyed.h"
#include "state/ChatWindow.h"

namespace zk {

PluginState& TheState() {
    static NeverDestroyed<PluginState> state;
    return state.get();
}

std::vector<ContactEntry> RematchChatWindowsLocked(PluginState& state) {
    std::vector<ContactEntry> changed;
    for (const auto& [window, titleKey] : state.chatTitles) {
        const std::string key = MatchChatKey(state.contacts, titleKey);
        if (!state.contacts.Find(key)) {
            continue;
        }
        ContactEntry& record = state.contacts.FindOrCreate(key);
        if (record.chatWindow != window) {
            record.chatWindow = window;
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
