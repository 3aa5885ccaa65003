#pragma once
// The key store: the user's own RSA key pair and the contacts' public keys as
// PEM files in the "keys" directory of the active messenger profile, the key
// pair's generation when the profile lacks one, and the public-key message by
// which the user's own key is sent to a contact.
//
// Key files in the key directory:
//   pub.pem       the user's public key ("RSA PUBLIC KEY" block)
//   private.pem   the user's private key ("RSA PRIVATE KEY" block, unencrypted:
//                 the plugin must decrypt without asking; the file is
//                 readable by its owner only)
//   <uin>.pem     a contact's public key: the whole message in which it
//                 arrived, the number in signed decimal
// The number 1 stands for the user's own key wherever a number selects a key.
//
// All functions may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zk {

inline constexpr std::uint32_t kOwnKeyUin = 1;

// Key paths must fit the 256-byte path buffers of the messenger's world: the
// key directory ("keys" and a separator after the profile directory), a number
// of 10 digits and ".pem". So the profile directory path may hold at most 236
// characters; a longer one is refused, never cut.
inline constexpr std::size_t kKeyPathBufferSize = 256;
inline constexpr std::size_t kMaxProfileDirectoryLength = 236;

// By this a receiver recognises the public-key message: the middle of the PEM
// header line, from its fourth character.
inline constexpr std::string_view PublicKeyMarker = "--BEGIN RSA PUBLIC KEY--";

// What the key store needs from the plugin's host. Set once at start-up;
// tests set fakes. The key store never holds a lock while it calls these.
struct KeyStoreHost {
    // Shows a short notice through a notification plugin. Returns false when
    // no notification plugin is available (nothing was shown).
    bool (*notify)(const char* text) = nullptr;
    // Shows a modal message box with an OK button, captioned with the
    // application title, and returns when the user has closed it.
    void (*messageBox)(const char* text) = nullptr;
};
void SetKeyStoreHost(const KeyStoreHost& host);

// Forms the key directory from the profile directory path as the host reports
// it (ending in a path separator), creates it (an existing directory is fine;
// a failure shows later as missing keys) and stores it. Returns false, leaving
// the key directory empty, for an empty profile path or one longer than
// kMaxProfileDirectoryLength characters.
bool SetKeyDirectory(const std::string& profileDirectory);
// The key directory, ending in a separator; empty before the first profile
// switch and after a refused one.
std::string KeyDirectory();
// The parts of SetKeyDirectory, for a profile switch that builds the new
// profile aside and publishes it in one step: the key directory of a profile
// path (empty when refused), its creation, and making it the key directory.
std::string KeyDirectoryFor(const std::string& profileDirectory);
void CreateKeyDirectory(const std::string& keyDirectory);
void InstallKeyDirectory(const std::string& keyDirectory);

// Records the three files of the profile whose status records seed the random
// generator: smseab.dat, config.dat and msgarch.dat. Their contents are never
// read. Nothing is recorded for a profile path that SetKeyDirectory refuses.
void RecordSeedFiles(const std::string& profileDirectory);
std::array<std::string, 3> SeedFiles();

// Makes sure of the user's key pair at a profile switch. Without private.pem
// a new pair is generated (a lone pub.pem is replaced). Then pub.pem is
// checked against private.pem: when it does not hold the public half of a
// readable private.pem (missing, unreadable, another key's), it is written
// anew from private.pem, which is never replaced; an unreadable private.pem
// is left alone. When key files could not be written, the user is told once,
// the way the generation was announced. Does nothing without a key directory.
void EnsureOwnKeyPair();
// The same for the key directory `keyDirectory` (not necessarily the key
// directory in use), seeding the generation from `addressBookSeed`.
void EnsureOwnKeyPairIn(const std::string& keyDirectory, const std::string& addressBookSeed);
// Announces the generation (a notice, or a message box when no notification
// plugin is available, after which the keys are generated once the user has
// closed it), generates a 1024-bit key pair and writes both files so that a
// failure leaves no half pair (WriteKeyPairFiles). Returns whether both files
// were written; it tells the user nothing more.
bool GenerateOwnKeyPair();

// The path of the public key file for a number: pub.pem for 1, "<uin>.pem"
// (signed decimal) for any other. Empty when there is no key directory, so no
// key is ever read from or written to a path relative to the working
// directory.
std::string KeyFilePath(std::uint32_t uin);
// The path of private.pem, or empty when there is no key directory.
std::string PrivateKeyPath();
// The file name part of KeyFilePath, for a key directory of one's own.
std::string KeyFileName(std::uint32_t uin);

// --- The public-key message ------------------------------------------------

// The text stays below 2000 bytes with its terminator: the messenger's limit.
inline constexpr std::size_t kMaxPublicKeyMessageLength = 1999;

// The message text of a key file: its lines in order, each followed by a
// single LF, the file's own line ends (CR LF or LF) dropped.
std::string PublicKeyMessageText(std::string_view fileBytes);

enum class PublicKeyMessageResult {
    kOk,
    kCannotOpen,  // the file is missing or unreadable
    kUnusable,    // too long for a chat message, or holds a NUL byte
};
// Reads the message text of the key file at `path`.
PublicKeyMessageResult ReadPublicKeyMessage(const std::string& path, std::string& text);

// Reads the message text of the user's own pub.pem: kCannotOpen when it
// cannot be opened (or there is no key directory). Shows nothing: the caller
// tells the user (texts::kCannotOpenPublicKey).
PublicKeyMessageResult ReadOwnPublicKeyMessage(std::string& text);

}  // namespace zk
