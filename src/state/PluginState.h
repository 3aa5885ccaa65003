#pragma once
// The state that the host's callbacks, the messenger's threads (through the
// hooks) and the settings dialog's thread share, in one instance behind one
// mutex.
//
// Rules for every user of this state:
//   - Every field except `mutex` is read and written only while `mutex` is
//     held; the exceptions are `pluginActive`, which the socket hooks read
//     without it, and `socket`, which they write without it (both atomic:
//     the hooks run on every recv and send of the messenger).
//   - The mutex is never held while calling out: into a window (the Windows
//     port sends messages that the window's own thread handles), a message
//     box, a notification, the host, an underlying hooked function, or for
//     file I/O. Take copies under the lock, act on the copies after releasing
//     it, and take the lock again to store results.
//   - The shared address book (contacts/AddressBook.h) has a lock of its own,
//     a leaf lock taken inside its functions only; they call nothing while
//     holding it, so they may be used with or without `mutex` held.
//   - The mutex is not recursive: a function documented as taking it must
//     not be called with it held.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "contacts/ContactTable.h"
#include "platform/HoldCheck.h"
#include "platform/Ports.h"

namespace zk {

// The three settings that the settings dialog object, theSettingsDlg, holds
// for the whole life of the library. They exist (with these initial values)
// from the moment the library is loaded, whether or not the dialog has ever
// been shown. Until the dialog class exists they live here, in the shared
// state; theSettingsDlg will refer to this instance, not keep copies, so that
// the packet hooks and the dialog see one value.
struct SettingsValues {
    // "Niekodowana_str": the marker put in front of an incoming message that
    // was not encrypted. Windows-1250.
    std::string m_unencryptedMarker = "<niekodowana>";
    // "Chron_przed_atakami_aktywnymi": protection against active attacks
    // (non-zero: on).
    int m_protectActiveAttacks = 0;
    // "Niepodpisana_str": a marker kept for a later feature; stored and edited
    // only. Windows-1250.
    std::string m_unsignedMarker = "<niepodpisana>";

    friend bool operator==(const SettingsValues&, const SettingsValues&) = default;
};

// Slots of PluginState::icons (the resources of platform/ResourceIds.h).
enum IconSlot : std::size_t {
    kIconUnencrypted = 0,  // resource 9010: padlock under a prohibition sign
    kIconEncrypted = 1,    // resource 9013: closed padlock
    kIconNeutral = 2,      // resource 9016 at start; replaced by the chat
                           // windows' own small icon once it is captured
};

struct PluginState {
    // Counts as held by the locking thread (platform/HoldCheck.h): a box or a
    // window call made under it fails a test build.
    CountedMutex mutex;

    ContactTable contacts;
    // The "Active" setting; the socket hooks rewrite nothing while it is 0.
    // Written under `mutex`.
    std::atomic<int> pluginActive{0};
    // The profile directory exactly as the host reported it (ending in a
    // separator), the key directory, the settings file and the address book
    // of the profile; all empty until the first profile switch.
    std::string profileDir;
    std::string keysDir;
    std::string configPath;
    std::string addressBookPath;
    // Counts the profile switches that have begun (set with the new paths).
    // Work that read the profile's files without a lock held (a contact-list
    // change, a switch's chat icons) compares it to go on only while its
    // profile is still the one reported last.
    std::uint64_t profileGeneration = 0;
    // Icon resources 9010, 9013, 9016 loaded at start (see IconSlot).
    std::array<IconHandle, 3> icons{};
    // True once the neutral icon has been taken from a chat window: the
    // handle in kIconNeutral then belongs to the messenger, not the plugin,
    // and must not be destroyed at exit.
    bool neutralIconCaptured = false;
    // The plugin's own icon that the capture took out of kIconNeutral
    // (resource 9016), kept so that its owner can still release it at exit.
    IconHandle replacedNeutralIcon = nullptr;
    SettingsValues settings;
    // The socket of the latest receive, or of the latest send while active.
    // Written by the hooks without `mutex`.
    std::atomic<SocketHandle> socket{0};
};

// The plugin's one shared state.
PluginState& TheState();

// Puts every field of TheState() back to its value at load: empty table,
// inactive, empty paths, null icons, neutral icon not captured, initial
// settings, socket 0. Takes the mutex. Destroys nothing: the icons must have
// been released by their owner first.
void ResetPluginState();

}  // namespace zk
