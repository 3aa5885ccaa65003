#include "state/PluginState.h"

namespace zk {

PluginState& TheState() {
    static PluginState state;
    return state;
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
    state.icons = {};
    state.neutralIconCaptured = false;
    state.replacedNeutralIcon = nullptr;
    state.settings = SettingsValues{};
    state.socket = 0;
}

}  // namespace zk
