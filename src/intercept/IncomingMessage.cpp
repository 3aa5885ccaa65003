#include "intercept/IncomingMessage.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "contacts/ContactTable.h"
#include "crypto/CryptoTexts.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/InterceptTexts.h"
#include "platform/FileSystem.h"
#include "platform/Ports.h"
#include "settings/PluginSettings.h"
#include "state/ChatWindow.h"
#include "state/PluginState.h"
#include "state/SharedContacts.h"

namespace zk {
namespace {

// The text up to its first NUL.
std::string_view UpToNul(std::string_view text) {
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Key files are text files with CR LF line ends: every LF of the message is
// written as CR LF, as a text-mode write does.
std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    for (const char c : text) {
        if (c == '\n') {
            out.push_back('\r');
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

bool IsPublicKeyMessage(std::string_view text) {
    return text.size() >= kPublicKeyMessageMinLength &&
           text.find(PublicKeyMarker, 1) != std::string_view::npos;
}

void UserNotices::Show() {
    std::vector<std::string> boxes = std::exchange(m_boxes, {});
    std::optional<ContactEntry> icon = std::exchange(m_icon, std::nullopt);
    if (icon) {
        static_cast<void>(UpdateChatIcon(std::move(*icon)));
    }
    MessageBoxes* messageBoxes = CurrentPlatform().messageBoxes;
    for (const std::string& text : boxes) {
        if (messageBoxes != nullptr) {
            messageBoxes->Show(text);
        }
    }
}

namespace {

// StoreReceivedKey for the profile `profile` that the caller took when it
// began: the key file goes to that profile's key directory, the record and
// the settings file are that profile's, and nothing is stored in memory or
// saved once a switch has published another profile (the key file, written
// into the left profile's directory, stays with it).
KeyStoreResult StoreKeyForProfile(std::string_view text, std::uint32_t sender, UserNotices& notices,
                                  const ProfileView& profile) {
    if (!IsPublicKeyMessage(text)) {
        return kNotAKey;
    }
    // The number 1 names the user's own key wherever a number selects a key:
    // a key arriving from a sender with that number would be written where
    // nothing reads it, or (as pub.pem) replace the user's own key. It is not
    // stored and goes the way of every other text.
    if (sender == kOwnKeyUin) {
        return kNotAKey;
    }
    // The key is read before anything is written: a text that only looks
    // like a key message must not replace a good key file, and a key that the
    // messages cannot carry must not switch encryption on (every message to
    // the contact would then go out in clear under a padlock).
    const UniquePkey key = ParsePublicKeyPem(text);
    if (!key) {
        return kNotAKey;
    }
    if (!IsMessageKey(key.get())) {
        return kUnsupportedKey;
    }
    const std::string fingerprint = FingerprintOfKey(key.get());
    if (fingerprint.empty()) {
        return kNotAKey;
    }

    PluginState& state = TheState();
    std::string contactKey;

    // The fingerprint the record held before this key: a sender without a
    // record has none, so a first key always counts as a new one.
    std::string previous;
    bool known = false;
    {
        const std::lock_guard lock(state.mutex);
        // A profile left already still gets the key file (the key reached
        // it, and the user is told so); only its records are gone.
        if (state.profileGeneration == profile.generation) {
            contactKey = ContactKeyFor(sender);
            if (const auto record = state.contacts.Find(contactKey)) {
                known = true;
                previous = record->fingerprint;
            }
        }
    }

    // The whole message becomes the key file, replaced in one step: a reader
    // sees the old key or the new one, never a half-written file. Without a
    // key directory (no profile yet) there is nowhere to write.
    const std::string path =
        profile.keysDir.empty() ? std::string() : profile.keysDir + KeyFileName(sender);
    if (path.empty() || !WriteFileAtomically(path, WithCrLf(text), FileAccess::kOwnerOnly)) {
        notices.AddBox(texts::kCannotOpenKeyFileForWriting);
        return kNotAKey;
    }

    // A sender without a record gets one (reading the address book and the
    // key file, outside the lock), stored only while the profile stays.
    std::optional<KeyedContact> fresh;
    if (!known) {
        fresh = FreshContact(sender);
    }
    const KeyStoreResult result =
        (!previous.empty() && previous == fingerprint) ? kSameKey : kNewKey;
    ContactEntry copy;
    {
        // Only the two fields change, in the record as it is now: a chat
        // window recorded meanwhile by another thread stays.
        const std::lock_guard lock(state.mutex);
        if (state.profileGeneration != profile.generation) {
            return result;
        }
        if (fresh) {
            state.contacts.Store(fresh->key, fresh->entry);
            // A chat window titled before the sender had a record is its.
            static_cast<void>(RematchChatWindowsLocked(state));
        }
        ContactEntry& record = state.contacts.FindOrCreate(contactKey);
        if (record.uin == 0) {
            // An empty record (left by an earlier look-up of an unknown
            // sender, or the record removed meanwhile) gets the sender's
            // number, so that its switch is saved under that number.
            record.name = contactKey;
            record.uin = sender;
        }
        record.fingerprint = fingerprint;
        record.encrypt = true;
        copy = record;
    }
    // The next message to or from the sender reads the new key file.
    ForgetSession(sender);
    // The switch stays on in memory when the file cannot be written; the box
    // that says so waits until the socket is free.
    if (SaveProfileSettings(profile.generation) == SaveResult::kCannotWrite) {
        notices.AddBox(std::string(kCannotWriteSettingsText));
    }
    notices.UpdateIcon(std::move(copy));
    return result;
}

}  // namespace

KeyStoreResult StoreReceivedKey(std::string_view text, std::uint32_t sender, UserNotices& notices) {
    return StoreKeyForProfile(text, sender, notices, TakeProfile());
}

KeyStoreResult StoreReceivedKey(std::string_view text, std::uint32_t sender) {
    UserNotices notices;
    const KeyStoreResult result = StoreReceivedKey(text, sender, notices);
    notices.Show();
    return result;
}

IncomingText RewriteIncomingText(std::string_view text, std::uint32_t sender) {
    PluginState& state = TheState();
    IncomingText result;
    // The profile the text is handled for, taken whole at the start: its
    // paths, the cipher's generation, the marker and the sender's switch. A
    // switch published meanwhile changes none of them for this text.
    ProfileView profile;
    std::string key;
    std::string prefix;
    bool protect = false;
    {
        const std::lock_guard lock(state.mutex);
        profile = TakeProfileLocked(state);
        key = ContactKeyFor(sender);
        const ContactEntry& record = state.contacts.FindOrCreate(key);
        if (record.encrypt && !record.fingerprint.empty()) {
            prefix = state.settings.m_unencryptedMarker;
        }
        protect = state.settings.m_protectActiveAttacks != 0;
    }

    const KeyStoreResult stored = StoreKeyForProfile(text, sender, result.notices, profile);
    if (stored == kUnsupportedKey) {
        result.text = texts::kUnsupportedKeyNotice;
        return result;
    }
    if (stored == kSameKey || stored == kNewKey) {
        // The key's own fingerprint, as the record now holds it.
        const UniquePkey storedKey = ParsePublicKeyPem(text);
        const std::string fingerprint =
            storedKey ? FingerprintOfKey(storedKey.get()) : std::string();
        result.text = texts::kKeyStoredHead;
        if (protect) {
            if (stored == kNewKey) {
                result.text += texts::kKeyChangedWarning;
            }
            result.text += texts::kFingerprintLabel;
            result.text += fingerprint;
            result.text += texts::kLineEnd;
        }
        result.text += texts::kKeyStoredClosing;
        return result;
    }

    // Anything else is decrypted. What cannot be decrypted is shown behind the
    // marker when the sender is a contact to whom the plugin encrypts (switch
    // on, key held), and as it is otherwise. A marker longer than the cipher
    // holds is cut by it to its first 255 characters.
    prefix.resize(std::min(prefix.size(), kMaxPassThroughPrefixLength));
    if (text.size() >= kIncomingCipherBufferSize) {
        // Longer than any encrypted message the buffers hold (option bytes
        // can carry a long text in a long body): it cannot be decrypted and
        // passes as the cipher would pass it, the marker in front, but whole
        // when there is no marker to put there.
        if (!prefix.empty()) {
            result.text = prefix;
            result.text.append(text.substr(0, kMaxShownTextLength - prefix.size()));
            result.markerLength = prefix.size();
        } else {
            result.text = text;
        }
        return result;
    }
    // Zero-filled: the pass-through writes no terminator. The marker goes in
    // front and a text longer than the buffer loses its end, never the marker.
    std::array<char, kIncomingCipherBufferSize> out{};
    // The marker goes with the call, not through a setting of the cipher:
    // texts received on two sockets, or a switch setting its own marker, never
    // put a marker in front of another text. The private key is the one of
    // the profile taken above (before the first publication: the one in use).
    const CipherProfile keys{profile.cipherGeneration, profile.keysDir};
    static_cast<void>(
        DecryptMessage(text, out, sender, prefix, profile.cipherGeneration != 0 ? &keys : nullptr));
    // Without a readable private key no message can be decrypted: the user
    // hears of it once, by a box shown when the socket is free again.
    if (TakePrivateKeyWarning()) {
        result.notices.AddBox(texts::kCannotReadPrivateKey);
    }
    // The decrypted message ends at its first NUL: a NUL inside an encrypted
    // message must not let its sender append bytes that the messenger would
    // read as option blocks.
    const std::string_view shown = UpToNul({out.data(), out.size()});
    if (prefix.empty() && shown == text) {
        result.text = text;  // passed through as it came, however long
        return result;
    }
    result.text = std::string(shown.substr(0, kMaxShownTextLength));
    if (!prefix.empty() && result.text.starts_with(prefix)) {
        result.markerLength = prefix.size();
    }
    return result;
}

std::string ProcessIncomingText(std::string_view text, std::uint32_t sender) {
    IncomingText result = RewriteIncomingText(text, sender);
    result.notices.Show();
    return std::move(result.text);
}

}  // namespace zk
