#pragma once
// What the messenger shows for a received chat text. A contact's public-key
// message is stored as the contact's key file, switches encryption to the
// contact on and is replaced by a notice; any other text goes through the
// message cipher's decryption, which yields the message, or the text itself
// behind the "unencrypted" marker when the sender is a contact to whom the
// plugin encrypts.
//
// Runs on the messenger thread that called recv. The shared state's lock is
// taken only for short copies and stores, never while calling out (files,
// the cipher, the chat window, the settings file, message boxes). Whatever
// would reach a window or a box is collected in UserNotices, which the receive
// hook shows only once it holds nothing of the socket: a modal box runs a
// message loop, and the messenger's code in that loop may call recv on the
// same socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactTable.h"

namespace zk {

// A public-key message is longer than this and holds PublicKeyMarker after
// its first character.
inline constexpr std::size_t kPublicKeyMessageMinLength = 241;
// The most the messenger is shown of one received text.
inline constexpr std::size_t kMaxShownTextLength = 2000;
// The decryption's working buffers.
inline constexpr std::size_t kIncomingCipherBufferSize = 4000;

// What a received text asks to be shown to the user outside the text itself:
// message boxes, and a chat window whose padlock has changed.
class UserNotices {
  public:
    void AddBox(std::string text) { m_boxes.push_back(std::move(text)); }
    void UpdateIcon(ContactEntry record) { m_icon = std::move(record); }
    bool Empty() const { return m_boxes.empty() && !m_icon; }
    // Shows everything, in order, and forgets it. Call it holding no lock and
    // nothing of a socket.
    void Show();

  private:
    std::vector<std::string> m_boxes;
    std::optional<ContactEntry> m_icon;
};

// What StoreReceivedKey made of a text.
enum KeyStoreResult : int {
    kNotAKey = 0,         // not a public-key message, or it could not be stored
    kSameKey = 1,         // stored; the record already held the same fingerprint
    kNewKey = 2,          // stored; a first key, or a changed one
    kUnsupportedKey = 3,  // a readable key of a size the messages cannot carry: refused
};

bool IsPublicKeyMessage(std::string_view text);

// Stores a public-key message from `sender` as the sender's key file and
// switches encryption to the sender on. Only a text holding a readable
// 1024-bit "RSA PUBLIC KEY" block is stored; a readable key of another size
// is refused (kUnsupportedKey) and any other text is not a key (kNotAKey):
// both leave the key file, the record and its switch as they were. When the
// file cannot be written the user is told (kNotAKey). On success the contact's
// record has the new fingerprint and its switch on, the cipher forgets its
// session with the sender (the next message reads the new key), the chat
// window shows the new state and the settings are saved.
// The box and the chat window are left in `notices`.
KeyStoreResult StoreReceivedKey(std::string_view text, std::uint32_t sender, UserNotices& notices);
// The same, showing the notices before it returns.
KeyStoreResult StoreReceivedKey(std::string_view text, std::uint32_t sender);

// A received text as the messenger is to show it.
struct IncomingText {
    std::string text;
    // The leading characters that no cut may shorten: the marker in front of
    // a text that was not encrypted.
    std::size_t markerLength = 0;
    UserNotices notices;
};

// The text to show for a received text (without its NUL) from `sender`: the
// key notice for a public-key message, otherwise the decryption's output up
// to its first NUL, at most kMaxShownTextLength characters. A text from a
// contact to whom the plugin encrypts that does not decrypt always starts
// with the whole marker, however long the text.
IncomingText RewriteIncomingText(std::string_view text, std::uint32_t sender);

// RewriteIncomingText, with its notices shown before it returns.
std::string ProcessIncomingText(std::string_view text, std::uint32_t sender);

}  // namespace zk
