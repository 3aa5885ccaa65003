#include "state/AppOperations.h"

#include "common/NeverDestroyed.h"

#include <atomic>
#include <mutex>

#include "state/PluginState.h"

namespace zk {
namespace {

// Installed once, by the application object's constructor, before any hook
// or callback can call through it; read without a lock afterwards.
std::atomic<int (*)(const char*)> g_showNotification{nullptr};
std::atomic<void (*)(bool)> g_updateMenuCheck{nullptr};

struct RuntimeHolder {
    std::mutex mutex;
    SettingsDialogRuntime runtime;
};

RuntimeHolder& Holder() {
    static NeverDestroyed<RuntimeHolder> holder;
    return holder.get();
}

}  // namespace

void InstallAppOperations(const AppOperations& operations) {
    g_showNotification = operations.showNotification;
    g_updateMenuCheck = operations.updateMenuCheck;
}

int ShowNotification(const char* text) {
    const auto show = g_showNotification.load();
    return show != nullptr ? show(text) : 0;
}

void UpdateMenuCheck(bool checked) {
    if (const auto update = g_updateMenuCheck.load()) {
        update(checked);
    }
}

void ShowActiveInMenu() {
    // A few rounds settle any number of writers: each one shows it after.
    constexpr int kMaxRounds = 8;
    const PluginState& state = TheState();
    bool shown = state.pluginActive.load() != 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        UpdateMenuCheck(shown);
        const bool now = state.pluginActive.load() != 0;
        if (now == shown) {
            break;
        }
        shown = now;
    }
}

void SetSettingsDialogRuntime(const SettingsDialogRuntime& runtime) {
    RuntimeHolder& holder = Holder();
    const std::lock_guard lock(holder.mutex);
    holder.runtime = runtime;
}

SettingsDialogRuntime CurrentSettingsDialogRuntime() {
    RuntimeHolder& holder = Holder();
    const std::lock_guard lock(holder.mutex);
    return holder.runtime;
}

}  // namespace zk
