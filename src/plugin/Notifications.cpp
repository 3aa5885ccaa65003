// Notices through other plugins of the host: Notifier.dll's _TN_shownotify@8,
// or else activitychecker.dll's _AC_shownotifyuin@20, when the messenger
// happens to have them loaded. The plugin never loads them itself.
//
// A notifier plugin may be unloaded after a profile switch found it. Before
// every call the function found is checked against the process as it is now:
// the module must still be loaded under the same handle and still export the
// same function; otherwise the stale pointer is dropped and nothing is called
// (the caller falls back to a message box). Holding a reference to the module
// instead would keep another plugin loaded against the host's will. What the
// check cannot rule out is an unload that races with the call itself; the
// host unloads plugins while the messenger shuts down, when no notices are
// shown.

#include <mutex>

#include "plugin/ZamkowiecApp.h"

#include "platform/HoldCheck.h"

namespace zk {

bool CZamkowiecApp::FindNotifiers() {
    Notifiers found;
    if (ModuleLookup* modules = CurrentPlatform().modules) {
        const ModuleHandle notifier = modules->FindLoaded(host::kNotifierModule);
        const ModuleHandle activityChecker = modules->FindLoaded(host::kActivityCheckerModule);
        if (notifier != nullptr) {
            if (void* function = modules->FindExport(notifier, host::kNotifierExport)) {
                found.notifier = FoundFunction{notifier, function};
            }
        }
        // activitychecker.dll serves only when Notifier.dll cannot.
        if (found.notifier.function == nullptr && activityChecker != nullptr) {
            if (void* function =
                    modules->FindExport(activityChecker, host::kActivityCheckerExport)) {
                found.activityChecker = FoundFunction{activityChecker, function};
            }
        }
    }
    const std::lock_guard lock(m_notifierMutex);
    m_notifiers = found;
    return found.notifier.function != nullptr || found.activityChecker.function != nullptr;
}

bool CZamkowiecApp::StillLoaded(const char* moduleName, const char* exportName,
                                const FoundFunction& found) {
    ModuleLookup* modules = CurrentPlatform().modules;
    return modules != nullptr && modules->FindLoaded(moduleName) == found.module &&
           modules->FindExport(found.module, exportName) == found.function;
}

void CZamkowiecApp::ForgetNotifier(FoundFunction Notifiers::*which, const FoundFunction& stale) {
    const std::lock_guard lock(m_notifierMutex);
    FoundFunction& current = m_notifiers.*which;
    // A profile switch may have found it afresh meanwhile.
    if (current.module == stale.module && current.function == stale.function) {
        current = FoundFunction{};
    }
}

int CZamkowiecApp::ShowNotification(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    Notifiers found;
    {
        const std::lock_guard lock(m_notifierMutex);
        found = m_notifiers;
    }
    // Called outside the lock: the other plugin's code runs here, and may run
    // a message loop of this thread.
    NothingHeldHere("notifier call");
    if (found.notifier.function != nullptr) {
        if (!StillLoaded(host::kNotifierModule, host::kNotifierExport, found.notifier)) {
            ForgetNotifier(&Notifiers::notifier, found.notifier);
            return 0;
        }
        (void)ExportAs<host::TnShowNotifyFn>(found.notifier.function)(text, &NotificationDone);
        return 1;
    }
    if (found.activityChecker.function != nullptr) {
        if (!StillLoaded(host::kActivityCheckerModule, host::kActivityCheckerExport,
                         found.activityChecker)) {
            ForgetNotifier(&Notifiers::activityChecker, found.activityChecker);
            return 0;
        }
        (void)ExportAs<host::AcShowNotifyUinFn>(found.activityChecker.function)(1, text, 0, 0, 0);
        return 1;
    }
    return 0;
}

// Notifier.dll may call this when its notice is done, or never.
void ZK_STDCALL NotificationDone(int, int) {}

}  // namespace zk
