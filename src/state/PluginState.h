#pragma once
// The state that the host's callbacks, the messenger's threads (through the
// hooks) and the settings dialog's thread share, in one instance behind one
// mutex.
//
// A profile is one snapshot. Its world -- the settings file path, the key
// directory, the private key and the contact keys the cipher has read (its
// cache generation), the address book, the settings values with "Active",
// the contact records with their switches, the marker -- is built aside by a
// profile switch (files read, keys generated, records made, the settings file
// read) and published in one hold of `mutex`, with `profileGeneration`
// counting the publications. Rules that follow:
//   - An operation takes the profile it works for when it starts
//     (TakeProfile, or the generation read with what it needs in one hold of
//     the lock) and works on that one to its end: files it writes go to that
//     profile's paths, the decryption uses that profile's private key
//     (CipherProfile), and what it stores in memory is stored only while
//     `profileGeneration` is still the one it took.
//   - A snapshot superseded meanwhile never writes into another profile's
//     files, nor its values into another profile's memory: a save writes the
//     values it read with the path it read, both in one hold of the lock, and
//     a save asked for by an operation of a profile left meanwhile is skipped.
//   - Nothing of a profile being built is visible before its publication: the
//     messenger's traffic is handled under the profile left until then, also
//     while the switch waits in its key generation's box.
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
#include <vector>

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
    kIconNeutral = 2,      // resource 9016 at start; replaced by a copy of the
                           // chat windows' own small icon once it is captured
};

// A titled chat window, its title's key (ChatKeyFromTitle) and the contact
// key its texts are sent by (SendingContactLocked), as of its title or the last
// re-match; empty when the title names no contact.
struct ChatTitle {
    WindowHandle window = nullptr;
    std::string key;
    // False for a title with a ';' (a conference): it names no contact.
    bool namesContact = true;
    std::string sendingKey;
    // The number the chat is with, once the title or a later re-match found
    // one: kept while the title stays, since the window stays the chat with
    // that number whatever the address book later calls the number (a rename
    // the messenger does not retitle) or whomever it gives the name to (the
    // next profile's "Ala" may be another number). 0 while none was found.
    std::uint32_t uin = 0;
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
    // Incremented by every contact-list change the host reports: a profile
    // switch that read its address book before a change (and then waited in
    // its key generation's box) brings its contacts up to date after it has
    // published.
    std::uint64_t contactListChanges = 0;
    // The cipher's generation handed out when the profile was published
    // (MessageCipher::StartProfile): with keysDir, the CipherProfile of the
    // profile.
    std::uint64_t cipherGeneration = 0;
    // Icon resources 9010, 9013, 9016 loaded at start (see IconSlot).
    std::array<IconHandle, 3> icons{};
    // True once the neutral icon has been taken from a chat window: the
    // handle in kIconNeutral is then the plugin's copy of that window's icon.
    bool neutralIconCaptured = false;
    // The plugin's own icon that the capture took out of kIconNeutral
    // (resource 9016), kept so that its owner can still release it at exit.
    IconHandle replacedNeutralIcon = nullptr;
    SettingsValues settings;
    // The title key of every chat window the messenger has titled, so that a
    // window finds its contact's record also when the record appears after
    // the title (a contact-list change, a profile switch, a key received):
    // whenever records change, RematchChatWindowsLocked ties each window to
    // the record its texts are sent by. In the order the windows were last
    // titled, at most kMaxChatTitles. A closed window's entry stays until the
    // list is full (nothing tells the plugin of the close), so the order
    // decides which of two windows titled alike keeps the record: the newer
    // one. A full list drops closed windows' entries first, then the oldest.
    std::vector<ChatTitle> chatTitles;
    // The socket of the latest receive, or of the latest send while active.
    // Written by the hooks without `mutex`.
    std::atomic<SocketHandle> socket{0};
};

// The plugin's one shared state.
PluginState& TheState();

inline constexpr std::size_t kMaxChatTitles = 256;

// Remembers the window's title as the newest, with the contact key its texts
// are sent by now, and returns the key it was remembered with before (empty
// when none). When kMaxChatTitles are held, the entries of `closed` windows
// go first, then the oldest. The caller holds the mutex.
std::string RememberChatTitleLocked(PluginState& state, WindowHandle window, std::string key,
                                    bool namesContact,
                                    const std::vector<WindowHandle>& closed = {});
// The windows of the remembered titles, oldest first, for a caller that looks
// (without the lock) which of them have closed. The caller holds the mutex.
std::vector<WindowHandle> ChatTitleWindowsLocked(const PluginState& state);
// The window's latest title, or null when it was never titled. The caller
// holds the mutex.
const ChatTitle* ChatTitleLocked(const PluginState& state, WindowHandle window);

// Whom a text typed in a chat titled `titleKey` goes to, and the contact key
// the send decides it by: the record the title names (MatchChatKey) gives the
// number, or the title is the number itself, and the send looks the number up
// by the name the address book gives it now (ContactKeyFor). Number 0 and an
// empty key when the title names no number. The caller holds the mutex.
struct ChatContact {
    std::uint32_t uin = 0;
    std::string key;
    // The number came from a record the title names, not from the title.
    bool named = false;
};
ChatContact SendingContactLocked(const PluginState& state, const std::string& titleKey);
// The same for a remembered title: by the number the chat was found to be
// with, when one was (ChatTitle::uin), else as SendingContactLocked. Nothing
// for a title that names no contact. The caller holds the mutex.
ChatContact TitleContactLocked(const PluginState& state, const ChatTitle& title);

// Ties every titled chat window to the record its texts are sent by where
// that record holds another window or none, the window titled last where
// several name one record, and returns, for UpdateChatIcon once the caller
// holds nothing, a copy of each record so changed and, for each window whose
// texts are now sent by another key (or by none), an empty record holding
// just that window. The caller holds the mutex.
std::vector<ContactEntry> RematchChatWindowsLocked(PluginState& state);

// What an operation takes of the current profile when it starts.
struct ProfileView {
    std::uint64_t generation = 0;
    std::string keysDir;
    std::string configPath;
    std::uint64_t cipherGeneration = 0;
};
// Takes the mutex.
ProfileView TakeProfile();
// The caller holds the mutex.
ProfileView TakeProfileLocked(const PluginState& state);

// Puts every field of TheState() back to its value at load: empty table,
// inactive, empty paths, null icons, neutral icon not captured, initial
// settings, socket 0. Takes the mutex. Destroys nothing: the icons must have
// been released by their owner first.
void ResetPluginState();

}  // namespace zk
