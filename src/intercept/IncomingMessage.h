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
// the cipher, the chat window, the settings file, message boxes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zk {

// A public-key message is longer than this and holds PublicKeyMarker after
// its first character.
inline constexpr std::size_t kPublicKeyMessageMinLength = 241;
// The most the messenger is shown of one received text.
inline constexpr std::size_t kMaxShownTextLength = 2000;
// The decryption's working buffers.
inline constexpr std::size_t kIncomingCipherBufferSize = 4000;

bool IsPublicKeyMessage(std::string_view text);

// Stores a public-key message from `sender` as the sender's key file and
// switches encryption to the sender on. Returns 0 when the text is not a
// public-key message or cannot be stored (the user is told when the file
// cannot be written), 1 when the contact's record already held the same,
// non-empty fingerprint, 2 otherwise (a first key, or a changed one).
// On success the contact's record has the new fingerprint and its switch on,
// the cipher forgets its session with the sender (the next message reads the
// new key), the chat window shows the new state and the settings are saved.
int StoreReceivedKey(std::string_view text, std::uint32_t sender);

// The text to show for a received text (without its NUL) from `sender`: the
// key notice for a stored public-key message, otherwise the decryption's
// output up to its first NUL, at most kMaxShownTextLength characters.
std::string ProcessIncomingText(std::string_view text, std::uint32_t sender);

}  // namespace zk
