#pragma once
// The message cipher: encrypts the text of an outgoing chat message to a
// contact and decrypts incoming ones, keeping one Blowfish session key per
// contact in a session cache (format: MessageFormat.h).
//
// Session keys. The first message to (or from) a contact draws a random
// session key; a message received through its RSA block makes the key the
// contact chose the key of both directions, so a conversation needs RSA only
// when a side changes its key. A process-wide counter of encrypted messages
// draws a new session key for the 51st message, and every 51st after it,
// whichever contact it goes to.
//
// Every operation may be called from any thread: the hooked send and recv,
// the chat window's thread and the profile-change callback share one cache.
// The cache, the counter, the private key and the pass-through prefix are
// guarded by a lock inside the cipher; RSA and Blowfish work (keying Blowfish
// included) and file reads happen outside it, on shared references to the
// keys and key schedules.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/CryptoLibrary.h"
#include "crypto/MessageFormat.h"

namespace zk {

// One contact's session. (The RSA block of each message is built in a buffer
// of the call, not in the entry, since two threads may encrypt to the same
// contact at once.)
struct SessionEntry {
    std::uint32_t uin = 0;  // 1 stands for the user's own key
    // The session key with its Blowfish key schedule. A new key gets a new
    // schedule; calls take a reference under the lock and use it outside.
    SharedSchedule session;
    UniquePkey contactKey;  // every entry holds a 1024-bit key
};

// The profile a call works for, as the shared state holds it: the cipher's
// generation handed out when the profile was published (StartProfile) and
// the profile's key directory.
struct CipherProfile {
    std::uint64_t generation = 0;
    std::string keyDirectory;
};

// The marker put in front of a text that cannot be decrypted: at most 255
// characters; a longer one is cut.
inline constexpr std::size_t kMaxPassThroughPrefixLength = 255;

// A new session key is drawn when the counter passes this.
inline constexpr unsigned kMessagesPerSessionKey = 50;

class MessageCipher {
  public:
    MessageCipher() = default;
    ~MessageCipher();
    MessageCipher(const MessageCipher&) = delete;
    MessageCipher& operator=(const MessageCipher&) = delete;

    // Mixes the status records of the recorded seed files into the random
    // generator and starts an empty cache. Returns 0, or -1 when the
    // cryptography is not available (a provider failed to load).
    int InitSessionCache();
    // Drops every session entry and the loaded private key, so that after a
    // profile switch the new profile's key decrypts. The message counter
    // stays.
    void FreeSessionCache();
    // A profile switch's reset and key directory in one step: every entry and
    // the loaded private key are dropped, the key store's key directory
    // becomes `keyDirectory`, and the new generation is returned. No call of
    // the cipher sees the new directory with the old cache or the other way
    // round. Does no I/O.
    std::uint64_t StartProfile(const std::string& keyDirectory);
    std::uint64_t Generation() const;
    // Drops the session entry of one number, so that the next message to it
    // reads its key file again (called when a contact's new key was stored).
    void ForgetSession(std::uint32_t uin);

    // Encrypts `text` to the contact `uin` and writes the encrypted message
    // text, without a terminator, into `out`. Returns the number of
    // characters, or -1 with nothing written when the contact's key file
    // cannot be read or holds no 1024-bit key, the text is longer than
    // kMaxMessageLength, or `out` is shorter than EncryptedTextLength.
    int Encrypt(std::string_view text, std::span<char> out, std::uint32_t uin);
    // The same for a text decided in `profile` (null: the profile in use):
    // when a switch has published another profile since, the text is sealed
    // to the contact's key in that profile's key directory, for this call
    // alone (no cache read or stored).
    int Encrypt(std::string_view text, std::span<char> out, std::uint32_t uin,
                const CipherProfile* profile);

    // Decrypts a received text from `uin` into `out`: the message and a
    // terminating NUL, returning the message length plus 1; or, when the text
    // cannot be decrypted, the pass-through prefix followed by the text,
    // without a terminator, returning their length. Never writes past `out`:
    // a message that does not fit is passed through, and a pass-through that
    // does not fit is cut (the result is then out.size()).
    int Decrypt(std::string_view text, std::span<char> out, std::uint32_t uin);
    // The same for a call that took its profile when it began: `marker` in
    // place of the pass-through prefix, and the private key of `profile`
    // (null: the profile in use), also when a switch has published another
    // profile since (then without the cache).
    int Decrypt(std::string_view text, std::span<char> out, std::uint32_t uin,
                std::string_view marker, const CipherProfile* profile);

    void SetPassThroughPrefix(std::string_view marker);
    std::string PassThroughPrefix() const;

    // True once after a decryption could not read private.pem (missing,
    // unreadable, or no 1024-bit key in it), until the next reset of the
    // session cache (profile switch): the caller tells the user. Decryption
    // runs inside the messenger's recv, so the cipher never shows anything
    // itself.
    bool TakePrivateKeyWarning();

    // For tests and benchmarks.
    std::size_t SessionCount() const;
    std::uint64_t RsaDecryptions() const { return m_rsaDecryptions.load(); }

  private:
    // Tests leave the lock held, as a thread killed at process exit does.
    friend struct MessageCipherTestAccess;

    // What one encryption takes from an entry. A session key renewed by it
    // is retired with the claim, after the lock.
    struct Claim {
        SharedSchedule session;
        UniquePkey contactKey;
        SharedSchedule retired;
    };

    SessionEntry* Find(std::uint32_t uin);
    std::optional<Claim> ClaimLocked(std::uint32_t uin);
    int PassThrough(std::string_view text, std::span<char> out,
                    const std::string_view* marker) const;
    int DecryptFor(std::string_view text, std::span<char> out, std::uint32_t uin,
                   const std::string_view* marker, const CipherProfile* profile);

    mutable std::mutex m_mutex;
    std::deque<SessionEntry> m_cache;  // newest first
    unsigned m_counter = 0;
    UniquePkey m_privateKey;
    // Counts resets, so that a key read before a reset is not stored after it.
    std::uint64_t m_generation = 0;
    std::array<char, kMaxPassThroughPrefixLength + 1> m_prefix{};
    std::size_t m_prefixLength = 0;
    std::atomic<std::uint64_t> m_rsaDecryptions{0};
    // A decryption found private.pem unusable since the last reset: raised
    // (once per reset) until taken.
    bool m_privateKeyWarningRaised = false;
    bool m_privateKeyWarningPending = false;
};

// The plugin's one cipher, alive for the whole process.
MessageCipher& TheMessageCipher();

// The plugin's operations on that cipher.
int EncryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin);
int EncryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin,
                   const CipherProfile* profile);
int DecryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin);
int DecryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin,
                   std::string_view marker, const CipherProfile* profile);
int InitSessionCache();
// The seeding part of InitSessionCache alone: the status records of the seed
// files recorded now (a switch's reset mixes the previous profile's).
void MixSeedFilesIntoRandomPool();
void FreeSessionCache();
void ForgetSession(std::uint32_t uin);
void SetPassThroughPrefix(std::string_view marker);
std::string PassThroughPrefix();
// True once after a decryption could not read private.pem, until the next
// reset of the session cache (profile switch): the caller tells the user.
bool TakePrivateKeyWarning();

}  // namespace zk
