#include "intercept/IncomingMessage.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "chatui/ChatWindow.h"
#include "contacts/ContactTable.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/InterceptTexts.h"
#include "platform/FileSystem.h"
#include "platform/Ports.h"
#include "plugin/PluginState.h"
#include "settings/PluginSettings.h"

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

void ShowMessageBox(const char* text) {
    if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
        boxes->Show(text);
    }
}

}  // namespace

bool IsPublicKeyMessage(std::string_view text) {
    return text.size() >= kPublicKeyMessageMinLength &&
           text.find(PublicKeyMarker, 1) != std::string_view::npos;
}

int StoreReceivedKey(std::string_view text, std::uint32_t sender) {
    if (!IsPublicKeyMessage(text)) {
        return 0;
    }
    // The number 1 names the user's own key wherever a number selects a key:
    // a key arriving from a sender with that number would be written where
    // nothing reads it, or (as pub.pem) replace the user's own key. It is not
    // stored and goes the way of every other text.
    if (sender == kOwnKeyUin) {
        return 0;
    }
    PluginState& state = TheState();
    const std::string key = ContactKeyFor(sender);

    // The fingerprint the record held before this key: a sender without a
    // record has none, so a first key always counts as a new one.
    std::string previous;
    bool known = false;
    {
        const std::lock_guard lock(state.mutex);
        if (const auto record = state.contacts.Find(key)) {
            known = true;
            previous = record->fingerprint;
        }
    }

    // The whole message becomes the key file, replaced in one step: a reader
    // sees the old key or the new one, never a half-written file. Without a
    // key directory (no profile yet) there is nowhere to write.
    const std::string path = KeyFilePath(sender);
    if (path.empty() || !WriteFileAtomically(path, WithCrLf(text), FileAccess::kOwnerOnly)) {
        ShowMessageBox(texts::kCannotOpenKeyFileForWriting);
        return 0;
    }

    if (!known) {
        static_cast<void>(RefreshContact(sender));  // reads the address book and the key file
    }
    std::array<char, 80> buffer{};
    static_cast<void>(ComputeFingerprint(buffer, sender));
    const std::string fingerprint(buffer.data(), UpToNul({buffer.data(), buffer.size()}).size());

    const int result = (!previous.empty() && previous == fingerprint) ? 1 : 2;
    ContactEntry copy;
    {
        // Only the two fields change, in the record as it is now: a chat
        // window recorded meanwhile by another thread stays.
        const std::lock_guard lock(state.mutex);
        ContactEntry& record = state.contacts.FindOrCreate(key);
        if (record.uin == 0) {
            // An empty record (left by an earlier look-up of an unknown
            // sender, or the record removed meanwhile) gets the sender's
            // number, so that its switch is saved under that number.
            record.name = key;
            record.uin = sender;
        }
        record.fingerprint = fingerprint;
        record.encrypt = true;
        copy = record;
    }
    // The next message to or from the sender reads the new key file.
    ForgetSession(sender);
    static_cast<void>(UpdateChatIcon(copy));
    static_cast<void>(SaveSettings());
    return result;
}

std::string ProcessIncomingText(std::string_view text, std::uint32_t sender) {
    PluginState& state = TheState();
    const std::string key = ContactKeyFor(sender);

    const int stored = StoreReceivedKey(text, sender);
    if (stored == 1 || stored == 2) {
        std::string fingerprint;
        bool protect = false;
        {
            const std::lock_guard lock(state.mutex);
            fingerprint = state.contacts.FindOrCreate(key).fingerprint;
            protect = state.settings.m_protectActiveAttacks != 0;
        }
        std::string notice = texts::kKeyStoredHead;
        if (protect) {
            if (stored == 2) {
                notice += texts::kKeyChangedWarning;
            }
            notice += texts::kFingerprintLabel;
            notice += fingerprint;
            notice += texts::kLineEnd;
        }
        notice += texts::kKeyStoredClosing;
        return notice;
    }

    // Anything else is decrypted. What cannot be decrypted is shown behind the
    // marker when the sender is a contact to whom the plugin encrypts (switch
    // on, key held), and as it is otherwise. A marker longer than the cipher
    // holds is cut by it to its first 255 characters.
    std::string prefix;
    {
        const std::lock_guard lock(state.mutex);
        const ContactEntry& record = state.contacts.FindOrCreate(key);
        if (record.encrypt && !record.fingerprint.empty()) {
            prefix = state.settings.m_unencryptedMarker;
        }
    }
    // Zero-filled: the pass-through writes no terminator. The input is a view
    // of the text; a text longer than the buffer leaves room for no prefix
    // and is cut by the cipher, never written past.
    std::array<char, kIncomingCipherBufferSize> out{};
    {
        // The prefix is one setting of the cipher: messages received on two
        // sockets at once must not put their markers in front of each
        // other's texts, so setting it and decrypting go together.
        static std::mutex prefixInUse;
        const std::lock_guard lock(prefixInUse);
        SetPassThroughPrefix(prefix);
        static_cast<void>(DecryptMessage(text, out, sender));
    }
    // The decrypted message ends at its first NUL: a NUL inside an encrypted
    // message must not let its sender append bytes that the messenger would
    // read as option blocks.
    const std::string_view shown = UpToNul({out.data(), out.size()});
    return std::string(shown.substr(0, kMaxShownTextLength));
}

}  // namespace zk
