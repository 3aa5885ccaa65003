#include "plugin/ZamkowiecApp.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "chatui/ContextMenu.h"
#include "chatui/LengthWarning.h"
#include "chatui/SetWindowTextHook.h"
#include "common/NeverDestroyed.h"
#include "contacts/AddressBook.h"
#include "contacts/ContactTable.h"
#include "crypto/CryptoLibrary.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/SocketHooks.h"
#include "platform/FileSystem.h"
#include "platform/HoldCheck.h"
#include "platform/ResourceIds.h"
#include "plugin/PluginTexts.h"
#include "settings/PluginSettings.h"
#include "settings/SettingsDlg.h"
#include "state/AppOperations.h"
#include "state/ChatWindow.h"
#include "state/SharedContacts.h"

namespace zk {
namespace {

constexpr char kAddressBookFileName[] = "smseab.dat";

// The profile message names the limit in words.
static_assert(kMaxProfileDirectoryLength == 236);

// The location of a hooked function's pointer variable, as Hook takes it: the
// host stores the underlying function there as a pointer-sized value.
template <typename Function>
void** PointerSlot(Function* variable) {
    static_assert(sizeof(Function) == sizeof(void*));
    return reinterpret_cast<void**>(variable);
}

template <typename Function>
void* Replacement(Function function) {
    static_assert(sizeof(Function) == sizeof(void*));
    return reinterpret_cast<void*>(function);
}

// The profile directory ending in a separator. The host's path ends in one;
// a path without gets the platform's, so that the settings file, the address
// book and the key directory (which the key store forms by the same rule)
// all lie inside the profile rather than beside it.
std::string WithSeparator(std::string_view profile) {
    std::string base(profile);
    if (!base.empty() && base.back() != '\\' && base.back() != '/') {
        base.push_back(kPathSeparator);
    }
    return base;
}

// The length of a C string from outside, counted no further than `limit`.
std::size_t BoundedLength(const char* text, std::size_t limit) {
    std::size_t length = 0;
    while (text != nullptr && length < limit && text[length] != '\0') {
        ++length;
    }
    return length;
}

bool NotifyForKeyStore(const char* text) {
    return TheApp().ShowNotification(text) != 0;
}

void MessageBoxForKeyStore(const char* text) {
    if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
        boxes->Show(text);
    }
}

}  // namespace

CZamkowiecApp::CZamkowiecApp() {
    InstallAppOperations(
        AppOperations{[](const char* text) { return TheApp().ShowNotification(text); },
                      [](bool checked) { TheApp().UpdateMenuCheck(checked); }});
}

CZamkowiecApp& TheApp() {
    static NeverDestroyed<CZamkowiecApp> app;
    return app.get();
}

bool CZamkowiecApp::InitInstance() {
    // libcrypto first of all, so that it registers nothing to run at exit.
    (void)InitCryptoLibrary();
    // 1. The host interface. Nothing has been changed before this point, so a
    //    refusal leaves nothing to undo.
    HostApi host;
    if (ResolveHostApi(CurrentPlatform().modules, host) != HostApiResult::kResolved) {
        return false;
    }
    m_host = host;
    {
        const std::lock_guard lock(m_deferredMutex);
        m_starting = true;
        m_ending = false;
    }
    // The menu item's dialog, in place before the menu item exists.
    InstallSettingsDialog();
    // Key generation is announced through a notifier plugin, else in a box.
    SetKeyStoreHost(KeyStoreHost{&NotifyForKeyStore, &MessageBoxForKeyStore});

    // 2. The C library's generator (the sequence numbers of key messages).
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // 3. The session cache; no seed files are recorded yet.
    (void)InitSessionCache();
    m_sessionCacheStarted = true;

    // 4, 5. The menu item and the callbacks. Results of host calls are not
    //       used: the host offers no way to take anything back.
    (void)host.menuInit(&MenuItemHandler, texts::kMenuLabel, host::kMenuUnchecked);
    (void)host.onProfileChange(&ProfileChangeHandler);
    (void)host.onBuddyListChange(&BuddyListChangeHandler);

    // 6. The hooks, each handing the host the variable that receives the
    //    underlying function.
    (void)host.hook(kSocketModule, "recv", Replacement(&RecvHook), PointerSlot(&g_underlyingRecv));
    (void)host.hook(kSocketModule, "send", Replacement(&SendHook), PointerSlot(&g_underlyingSend));
    (void)host.hook(kUserModule, "SetWindowTextA", Replacement(&SetWindowTextHook),
                    PointerSlot(&g_underlyingSetWindowText));
    (void)host.hook(kUserModule, "MessageBoxA", Replacement(&MessageBoxHook),
                    PointerSlot(&g_underlyingMessageBox));
    (void)host.hook(kUserModule, "TrackPopupMenu", Replacement(&TrackPopupMenuHook),
                    PointerSlot(&g_underlyingTrackPopupMenu));

    // 7. The icons, in their slots' order. A missing resource leaves its slot
    //    null, which the chat windows then simply do not show.
    std::array<IconHandle, 3> icons{};
    if (Icons* loader = CurrentPlatform().icons) {
        icons = {loader->Load(kIconUnencryptedResource), loader->Load(kIconEncryptedResource),
                 loader->Load(kIconNeutralResource)};
    }
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        state.icons = icons;
        state.neutralIconCaptured = false;
    }
    // 8. Thread attach and detach notifications are a Windows entry-point
    //    matter: the win32 entry point keeps them, to release the statically
    //    linked libcrypto's per-thread state when a thread ends.
    m_started = true;
    FinishStart();
    return true;
}

bool CZamkowiecApp::DeferProfileChange(const char* profileDir) {
    const std::lock_guard lock(m_deferredMutex);
    if (!m_starting && !m_deferredRunning) {
        return false;
    }
    // The host's text is kept no further than a usable path can reach, as the
    // switch reads it.
    m_deferredProfiles.push_back(
        profileDir == nullptr ? std::nullopt
                              : std::optional<std::string>(
                                    std::in_place, profileDir,
                                    BoundedLength(profileDir, kMaxProfileDirectoryLength + 2)));
    return true;
}

void CZamkowiecApp::FinishStart() {
    {
        const std::lock_guard lock(m_deferredMutex);
        m_starting = false;
        if (m_deferredProfiles.empty()) {
            return;
        }
        m_deferredRunning = true;
    }
    Threads* threads = CurrentPlatform().threads;
    if (threads == nullptr || !threads->Start(&RunDeferredProfileChanges, nullptr)) {
        // Never here: on Windows this is still inside DllMain. The reports
        // wait for the host's next call into the plugin.
        const std::lock_guard lock(m_deferredMutex);
        m_deferredRunning = false;
        m_deferredStranded = true;
        m_deferredDone.notify_all();
    }
}

void CZamkowiecApp::WorkOffStrandedReports() {
    {
        const std::lock_guard lock(m_deferredMutex);
        if (!m_deferredStranded || m_ending || m_deferredRunning) {
            return;
        }
        m_deferredStranded = false;
        // Marked as running, as the thread would have been: a report that
        // arrives meanwhile (another thread, or this one from within the key
        // generation's box) queues behind the kept ones, so that the profile
        // reported last is the one left in force.
        m_deferredRunning = true;
    }
    RunDeferredProfileChanges(nullptr);
}

void CZamkowiecApp::RunDeferredProfileChanges(void* /*unused*/) {
    CZamkowiecApp& app = TheApp();
    for (;;) {
        std::optional<std::string> profile;
        {
            const std::lock_guard lock(app.m_deferredMutex);
            if (app.m_deferredProfiles.empty() || !app.m_started || app.m_ending) {
                app.m_deferredProfiles.clear();
                app.m_deferredRunning = false;
                app.m_deferredDone.notify_all();
                return;
            }
            profile = std::move(app.m_deferredProfiles.front());
            app.m_deferredProfiles.erase(app.m_deferredProfiles.begin());
        }
        app.ChangeProfile(profile ? profile->c_str() : nullptr);
    }
}

int CZamkowiecApp::ExitInstance() {
    // 1. The settings dialog lets go of a window it may still have. Its
    //    thread runs the library's code: where it keeps the library loaded
    //    (Windows), the unload comes only after it has ended, and nothing
    //    waits here under the loader lock; elsewhere it is let finish before
    //    the library goes (the detach ends the dialog, so the wait is short).
    if (const SettingsDialogRuntime dialog = CurrentSettingsDialogRuntime();
        dialog.detach != nullptr) {
        dialog.detach();
    }
    const Threads* threads = CurrentPlatform().threads;
    const bool threadsKeepTheLibrary = threads != nullptr && threads->ThreadsKeepTheLibraryLoaded();
    if (!threadsKeepTheLibrary) {
        WaitForSettingsThread();
    }
    // The profile reports kept while starting: none is begun any more, and a
    // switch still being worked off is let finish first (where its thread
    // does not keep the library loaded), so that nothing of it publishes
    // after the end.
    {
        std::unique_lock lock(m_deferredMutex);
        m_ending = true;
        m_deferredStranded = false;
        m_deferredProfiles.clear();
        if (!threadsKeepTheLibrary) {
            m_deferredDone.wait(lock, [this] { return !m_deferredRunning; });
        }
    }
    // 2.
    if (m_sessionCacheStarted) {
        FreeSessionCache();
        m_sessionCacheStarted = false;
    }
    PluginState& state = TheState();
    std::array<IconHandle, 3> icons{};
    IconHandle replacedNeutral = nullptr;
    {
        const std::lock_guard lock(state.mutex);
        // 3. The contact table. The hooks stay installed: while the library
        //    goes, whatever still reaches them passes through.
        state.contacts.Clear();
        state.pluginActive = 0;
        icons = state.icons;
        replacedNeutral = state.replacedNeutralIcon;
        state.icons = {};
        state.replacedNeutralIcon = nullptr;
    }
    // 4.
    ClearAddressBook();
    // 5.
    {
        const std::lock_guard lock(m_notifierMutex);
        m_notifiers = Notifiers{};
    }
    SetKeyStoreHost(KeyStoreHost{});
    // 6. The plugin's own icons: the three slots (the neutral one holds the
    //    plugin's copy of a chat window's icon once captured) and the
    //    resource icon that copy took the place of.
    if (Icons* loader = CurrentPlatform().icons) {
        for (const IconHandle icon : icons) {
            if (icon != nullptr) {
                loader->Destroy(icon);
            }
        }
        if (replacedNeutral != nullptr) {
            loader->Destroy(replacedNeutral);
        }
    }
    m_started = false;
    return 0;
}

void CZamkowiecApp::ChangeProfile(const char* profileDir) {
    // A later report supersedes this one: also one made on this thread from
    // inside the key generation's box of this switch, which then runs whole
    // before this one publishes (and this one publishes nothing).
    const std::uint64_t ticket = m_switchTicket.fetch_add(1) + 1;
    // The chat windows are shown the new state only once the switch has let
    // go of its lock: a window's icon is changed by the thread that owns the
    // window, and that thread may be waiting for this lock to report a switch
    // of its own. The message box of an unusable profile waits too.
    SwitchOutcome outcome;
    {
        const std::lock_guard switchLock(m_profileSwitchMutex);
        outcome = SwitchProfile(profileDir, ticket);
        // 11. The menu item's check mark, while switches still wait here, so
        //     that the host's item ends as the last switch left it.
        if (outcome.published) {
            ShowActiveInMenu();
        }
    }
    if (!outcome.published) {
        return;
    }
    if (outcome.contactListChanged) {
        BuddyListChangeHandler();
    }
    PluginState& state = TheState();
    for (ContactEntry& copy : outcome.chats) {
        // A switch published since shows its own profile's state to every chat.
        {
            const std::lock_guard lock(state.mutex);
            if (state.profileGeneration != outcome.generation) {
                break;
            }
        }
        (void)UpdateChatIcon(std::move(copy));
    }
    if (outcome.message != nullptr) {
        if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
            boxes->Show(outcome.message);
        }
    }
}

CZamkowiecApp::SwitchOutcome CZamkowiecApp::SwitchProfile(const char* profileDir,
                                                          std::uint64_t ticket) {
    // 1. Notifier plugins loaded since the last switch are found now.
    (void)FindNotifiers();

    // The host's text is read no further than a usable path can reach. A path
    // that does not fit the 256-byte key paths (and so neither the 260-byte
    // settings and address book paths) is refused whole: cut, it would name
    // another directory.
    const std::size_t length = BoundedLength(profileDir, kMaxProfileDirectoryLength + 2);
    if (length == 0) {
        return LeaveProfileUnusable(texts::kNoProfileDirectory, ticket);
    }
    const std::string profile(profileDir, length);
    const std::string base = WithSeparator(profile);
    if (base.size() > kMaxProfileDirectoryLength) {
        return LeaveProfileUnusable(texts::kProfilePathTooLong, ticket);
    }

    // The new profile is built aside, steps 2 to 10, and published in one
    // hold of the shared state's lock: until then the messenger's traffic,
    // its chat windows and the settings dialog work on the profile left, also
    // while the key generation's box below is open.

    // 2. The address book of the new profile, read apart. A change of the
    //    contact list reported from now on (while the key generation's box
    //    below is open, say) finds this profile not yet published; it is
    //    caught up with after the publication.
    PluginState& state = TheState();
    std::uint64_t contactListChanges = 0;
    {
        const std::lock_guard lock(state.mutex);
        contactListChanges = state.contactListChanges;
    }
    const std::string addressBookPath = base + kAddressBookFileName;
    AddressBook book;
    (void)book.Read(addressBookPath);

    // 3. The paths.
    const std::string configPath = base + std::string(kSettingsFileName);

    // 4. The session cache is reset at the publication; the seed files it
    //    mixes into the random pool are still the previous profile's.
    MixSeedFilesIntoRandomPool();

    // 5. The key directory, created if missing.
    const std::string keysDir = KeyDirectoryFor(profile);
    CreateKeyDirectory(keysDir);

    // 6, 7. A key pair when either key file is missing (announced by a notice,
    //       or a box after which the keys are generated), seeded with the new
    //       profile's address book.
    EnsureOwnKeyPairIn(keysDir, addressBookPath);

    // 8. A fresh record for every number of the address book, in its order.
    //    Records of an earlier profile stay.
    std::array<std::int32_t, AddressBook::kListRoom> numbers{};
    const int count = book.ListNumbers(numbers);
    std::vector<KeyedContact> fresh;
    fresh.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        fresh.push_back(FreshContactIn(
            static_cast<std::uint32_t>(numbers[static_cast<std::size_t>(i)]), book, keysDir));
    }

    // 9. The settings file, "Active" included.
    const CIniFile settings = ReadSettingsFile(configPath);

    // The publication: 2 to 10 at once. A switch reported since supersedes
    // this one, which then publishes nothing.
    SwitchOutcome outcome;
    {
        const std::lock_guard lock(state.mutex);
        if (m_switchTicket.load() != ticket) {
            return outcome;
        }
        outcome.published = true;
        outcome.generation = ++state.profileGeneration;
        outcome.contactListChanged = state.contactListChanges != contactListChanges;
        state.addressBookPath = addressBookPath;
        InstallAddressBook(book);
        state.configPath = configPath;
        state.profileDir = profile;
        state.keysDir = keysDir;
        state.cipherGeneration = TheMessageCipher().StartProfile(keysDir);
        RecordSeedFiles(profile);
        outcome.chats = ApplySettingsLocked(state, settings, true, fresh);
        // 10. The marker of unencrypted text (the cipher cuts one longer than
        //     it holds), for the decryption of the clipboard.
        SetPassThroughPrefix(state.settings.m_unencryptedMarker);
        outcome.active = state.pluginActive != 0;
    }
    return outcome;
}

CZamkowiecApp::SwitchOutcome CZamkowiecApp::LeaveProfileUnusable(const char* message,
                                                                 std::uint64_t ticket) {
    PluginState& state = TheState();
    // Nothing of the previous profile stays in use: no paths, no key
    // directory, no seed files, an empty address book and session cache, and
    // the plugin inactive, so that the hooks pass everything through and a
    // save has nowhere to go. Contact records stay, as at every switch. All of
    // it in one step, as a usable profile is published.
    MixSeedFilesIntoRandomPool();
    AddressBook empty;
    SwitchOutcome outcome;
    {
        const std::lock_guard lock(state.mutex);
        if (m_switchTicket.load() != ticket) {
            return outcome;
        }
        outcome.published = true;
        outcome.generation = ++state.profileGeneration;
        InstallAddressBook(empty);
        state.profileDir.clear();
        state.keysDir.clear();
        state.configPath.clear();
        state.addressBookPath.clear();
        state.pluginActive = 0;
        state.cipherGeneration = TheMessageCipher().StartProfile(std::string());
        RecordSeedFiles(std::string());
        // Without a settings file nothing is read; the open chat windows are
        // brought up to date afterwards, so they stop showing padlocks, and the
        // user is told why.
        outcome.chats = ApplySettingsLocked(state, CIniFile(), false, {});
    }
    outcome.message = message;
    outcome.active = false;
    return outcome;
}

void CZamkowiecApp::UpdateMenuCheck(bool checked) {
    if (m_host.menuSet == nullptr) {
        return;  // not started
    }
    NothingHeldHere("host call");
    (void)m_host.menuSet(&MenuItemHandler, checked ? host::kMenuChecked : host::kMenuUnchecked);
}

void ZK_STDCALL ProfileChangeHandler(const char* profileDir) {
    TheApp().WorkOffStrandedReports();
    if (!TheApp().DeferProfileChange(profileDir)) {
        TheApp().ChangeProfile(profileDir);
    }
}

}  // namespace zk
