#pragma once
// The application object: the plugin's start in the host, its end, the
// profile switch, the menu item, and notices through other plugins. What the
// hooks, callbacks and the settings dialog share lives in the shared state
// (state/PluginState.h) behind its one lock; the object keeps only what the
// shell alone uses (the host interface, the notifier functions). No lock is
// held while calling out (see src/plugin/README.md).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/HostExports.h"
#include "platform/Ports.h"
#include "plugin/HostApi.h"
#include "state/AppOperations.h"
#include "state/PluginState.h"

namespace zk {

// The modules and functions that the plugin hooks, in the order it hooks them.
inline constexpr const char* kSocketModule = "wsock32.dll";
inline constexpr const char* kUserModule = "user32.dll";

class CZamkowiecApp {
  public:
    // Hands the feature rooms its operations (state/AppOperations.h).
    CZamkowiecApp();
    CZamkowiecApp(const CZamkowiecApp&) = delete;
    CZamkowiecApp& operator=(const CZamkowiecApp&) = delete;

    // Connects the plugin to the host: resolves the host interface, seeds the
    // C library's generator, starts the session cache, registers the menu
    // item and the profile-change and buddy-list callbacks, installs the five
    // hooks and loads the three icons. Returns false, having changed nothing,
    // when the host is not loaded or lacks an export that the plugin calls:
    // the plugin then refuses to start.
    bool InitInstance();
    // Detaches the settings dialog and waits for its thread to finish it,
    // frees the session cache, empties the contact table and the address
    // book, forgets the notification functions and destroys the plugin's own
    // icons. The hooks stay and the menu item is not withdrawn. Returns 0.
    int ExitInstance();
    bool Started() const { return m_started.load(); }

    // The profile switch (ProfileChangeHandler's work), given the profile
    // directory as the host reports it.
    void ChangeProfile(const char* profileDir);
    // A profile report that comes while the plugin is still starting (a host
    // that reports the current profile from inside OnProfileChange, on
    // Windows under the loader lock), or while such reports are still being
    // worked off, is kept: true then, and the switch runs later, in the order
    // of the reports, on a thread of its own once InitInstance is done (on
    // Windows that thread cannot run before DllMain has returned).
    bool DeferProfileChange(const char* profileDir);
    // Profile reports kept while starting that no thread could be started
    // for: worked off here, on the caller's thread (the host's next call into
    // the plugin), in the order of the reports.
    void WorkOffStrandedReports();

    // Checks the menu item (MenuSet with 8) or clears its check mark (0).
    void UpdateMenuCheck(bool checked);

    // Looks up the notification functions of the loaded notifier plugins
    // afresh: Notifier.dll's first, activitychecker.dll's only without it.
    // True when one was found.
    bool FindNotifiers();
    // Shows `text` through the notification function found at the last
    // FindNotifiers. Returns 1 when a notifier plugin was handed the text, 0
    // when none is available (the caller may show a message box instead).
    int ShowNotification(const char* text);

    // The host interface resolved at start (all null before).
    const HostApi& Host() const { return m_host; }
    PluginState& State() { return TheState(); }

  private:
    struct FoundFunction {
        ModuleHandle module = nullptr;
        void* function = nullptr;
    };
    struct Notifiers {
        FoundFunction notifier;         // _TN_shownotify@8 of Notifier.dll
        FoundFunction activityChecker;  // _AC_shownotifyuin@20 of activitychecker.dll
    };

    // What a switch leaves to be shown once it has let go of its lock: a copy
    // of every contact record, for its chat window's icon, and for a profile
    // that cannot be used the message box that says why.
    struct SwitchOutcome {
        bool published = false;        // false: a later switch superseded this one
        std::uint64_t generation = 0;  // PluginState::profileGeneration published
        std::vector<ContactEntry> chats;
        const char* message = nullptr;
        bool active = false;  // for the menu item's check mark
        // The host reported a contact-list change after the address book
        // was read: the published contacts are brought up to date.
        bool contactListChanged = false;
    };
    // Steps 1 to 10 of the switch, under m_profileSwitchMutex: the profile
    // built aside and published in one step, unless the switch of `ticket`
    // has been superseded meanwhile.
    SwitchOutcome SwitchProfile(const char* profileDir, std::uint64_t ticket);
    // A profile that cannot be used: the plugin stays inactive for it.
    SwitchOutcome LeaveProfileUnusable(const char* message, std::uint64_t ticket);
    bool StillLoaded(const char* moduleName, const char* exportName, const FoundFunction& found);
    void ForgetNotifier(FoundFunction Notifiers::*which, const FoundFunction& stale);

    // Starts the thread that works off the profile reports kept while
    // starting; when no thread can start, they wait for the host's next call.
    void FinishStart();
    static void RunDeferredProfileChanges(void* unused);

    // Written by InitInstance before any callback is registered, read-only
    // afterwards.
    HostApi m_host;

    // Leaf lock over the profile reports kept while starting (null: the host
    // reported no path).
    std::mutex m_deferredMutex;
    bool m_starting = false;
    bool m_deferredRunning = false;
    bool m_deferredStranded = false;         // kept, with no thread to work them off
    bool m_ending = false;                   // ExitInstance has begun: no report is begun any more
    std::condition_variable m_deferredDone;  // m_deferredRunning went false
    std::vector<std::optional<std::string>> m_deferredProfiles;
    std::atomic<bool> m_started{false};
    bool m_sessionCacheStarted = false;  // the loading thread's only

    // Leaf lock: nothing is called while it is held.
    std::mutex m_notifierMutex;
    Notifiers m_notifiers;

    // Orders profile switches that arrive on different threads: each runs
    // whole before the next begins, so the paths, the key directory, the
    // contacts and the settings always belong to one profile. It is held
    // while the switch calls into the other subsystems and the host, but
    // not while it sets the chat windows' icons or shows its message box:
    // those are handled by the windows' own thread, which may itself be
    // waiting here with a profile report. Nothing called under it takes it.
    // Recursive, so that a switch reported again on the same thread from
    // within a modal message box of the running one (a key generation's)
    // proceeds as it always did instead of deadlocking.
    std::recursive_mutex m_profileSwitchMutex;
    // Counts the profile reports; a switch publishes only while its own is the
    // latest, so that the profile reported last is the one in use.
    std::atomic<std::uint64_t> m_switchTicket{0};
};

// The plugin's one application object.
CZamkowiecApp& TheApp();

// --- Functions handed to the host and to other plugins ---------------------

// The menu item's handler: opens the settings dialog on a thread of its own
// unless one is open. Returns `value` unchanged.
int ZK_STDCALL MenuItemHandler(int value);
// The profile-change callback: TheApp().ChangeProfile.
void ZK_STDCALL ProfileChangeHandler(const char* profileDir);
// The completion callback handed to _TN_shownotify@8; does nothing.
void ZK_STDCALL NotificationDone(int, int);

// --- The settings thread ----------------------------------------------------

// Set while a settings thread runs, so that the menu opens one dialog at a
// time. The threads port gives no handle to keep: this flag is what the
// handle stood for. Tested and set in one step by MenuItemHandler, cleared by
// SettingsThread when the dialog has closed, or by MenuItemHandler when the
// thread could not start.
extern std::atomic<bool> SettingsThreadHandle;

// The settings thread's body: runs the dialog, then clears
// SettingsThreadHandle. The argument is not used.
void SettingsThread(void* unused);
// Returns once no settings thread runs the dialog any more.
void WaitForSettingsThread();

}  // namespace zk
