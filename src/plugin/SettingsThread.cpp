// The menu item opens the settings dialog on a thread of its own, one dialog
// at a time.

#include <mutex>

#include "plugin/PluginTexts.h"
#include "plugin/ZamkowiecApp.h"

namespace zk {

std::atomic<bool> SettingsThreadHandle{false};

namespace {

struct RuntimeHolder {
    std::mutex mutex;
    SettingsDialogRuntime runtime;
};

RuntimeHolder& Holder() {
    static RuntimeHolder holder;
    return holder;
}

}  // namespace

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

int ZK_STDCALL MenuItemHandler(int value) {
    // Tested and set in one step: two quick choices cannot both start one.
    bool running = false;
    if (!SettingsThreadHandle.compare_exchange_strong(running, true)) {
        return value;  // the dialog is open
    }
    Threads* threads = CurrentPlatform().threads;
    if (threads == nullptr || !threads->Start(&SettingsThread, nullptr)) {
        // No thread: the flag goes back, so that the next choice tries again,
        // and the user learns why nothing opened.
        SettingsThreadHandle.store(false);
        SettingsThreadHandle.notify_all();
        if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
            boxes->Show(texts::kCannotOpenSettings);
        }
    }
    return value;
}

void SettingsThread(void* /*unused*/) {
    if (const SettingsDialogRuntime dialog = CurrentSettingsDialogRuntime();
        dialog.run != nullptr) {
        dialog.run();
    }
    SettingsThreadHandle.store(false);
    SettingsThreadHandle.notify_all();
}

void WaitForSettingsThread() {
    SettingsThreadHandle.wait(true);
}

}  // namespace zk
