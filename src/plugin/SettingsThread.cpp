// The menu item opens the settings dialog on a thread of its own, one dialog
// at a time.

#include <condition_variable>
#include <mutex>

#include "common/NeverDestroyed.h"
#include "plugin/PluginTexts.h"
#include "plugin/ZamkowiecApp.h"
#include "state/AppOperations.h"

namespace zk {

std::atomic<bool> SettingsThreadHandle{false};

namespace {

// The end of a settings thread, for WaitForSettingsThread. A mutex and a
// condition variable rather than the atomic flag's own wait: with the MinGW
// C++ library (which has no futex to build it on) std::atomic's wait can miss
// a notification and never return, which would hang the library's unload.
struct ThreadEnd {
    std::mutex mutex;
    std::condition_variable ended;
};

ThreadEnd& TheThreadEnd() {
    static NeverDestroyed<ThreadEnd> end;
    return end.get();
}

void ClearSettingsThreadHandle() {
    ThreadEnd& end = TheThreadEnd();
    // Notified under the lock: the waiter (the unload) cannot go on, and the
    // library go, before this thread is done with the condition variable.
    const std::lock_guard lock(end.mutex);
    SettingsThreadHandle.store(false);
    end.ended.notify_all();
}

}  // namespace

int ZK_STDCALL MenuItemHandler(int value) {
    // A profile reported during the start that no thread could be started
    // for is set up first: the dialog shows that profile's settings.
    TheApp().WorkOffStrandedReports();
    // Tested and set in one step: two quick choices cannot both start one.
    bool running = false;
    if (!SettingsThreadHandle.compare_exchange_strong(running, true)) {
        return value;  // the dialog is open
    }
    Threads* threads = CurrentPlatform().threads;
    if (threads == nullptr || !threads->Start(&SettingsThread, nullptr)) {
        // No thread: the flag goes back, so that the next choice tries again,
        // and the user learns why nothing opened.
        ClearSettingsThreadHandle();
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
    ClearSettingsThreadHandle();
}

void WaitForSettingsThread() {
    ThreadEnd& end = TheThreadEnd();
    std::unique_lock lock(end.mutex);
    end.ended.wait(lock, [] { return !SettingsThreadHandle.load(); });
}

}  // namespace zk
