#pragma once
// The encrypted message format, without any state: the building blocks of the
// message cipher (MessageCipher.h), also used directly by zamkowiec-tool on
// explicit key files.
//
// Encrypted message text: Base64 (standard alphabet, '=' padding, no line
// breaks, nothing around it) of the encrypted message:
//   offset 0, 128 bytes   the 16-byte session key, RSAES-OAEP (SHA-1, MGF1
//                         with SHA-1, empty label) under the recipient's
//                         1024-bit public key
//   offset 128, 8*k bytes Blowfish-CBC of the inner block under the session
//                         key, zero IV, PKCS#5 padding
// Inner block: 8 random bytes, the check value 0x91 0x23, 0x00, the message
// (Windows-1250, no terminator).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "crypto/CryptoLibrary.h"
#include "crypto/KeyFiles.h"

namespace zk {

inline constexpr std::size_t kSessionKeySize = 16;
using SessionKey = std::array<std::uint8_t, kSessionKeySize>;

inline constexpr std::size_t kInnerHeaderSize = 11;
inline constexpr std::uint8_t kCheckValue0 = 0x91;
inline constexpr std::uint8_t kCheckValue1 = 0x23;
inline constexpr std::size_t kBlowfishBlockSize = 8;

// The cipher's working buffers hold 8192 bytes: a text that decodes to more is
// refused, and the longest message is the one whose encrypted form still
// decodes within them.
inline constexpr std::size_t kCipherBufferSize = 8192;
// The shortest encrypted message text (an empty message).
inline constexpr std::size_t kMinEncryptedTextLength = 192;
// The longest message that still fits the messenger's 2000-character packet
// text once encrypted (1996 characters; 1357 bytes give 2008).
inline constexpr std::size_t kMaxChatMessageLength = 1356;

constexpr std::size_t BlowfishCiphertextLength(std::size_t messageLength) {
    return kBlowfishBlockSize * ((messageLength + kInnerHeaderSize) / kBlowfishBlockSize + 1);
}
constexpr std::size_t EncryptedTextLength(std::size_t messageLength) {
    return 4 * ((kRsaBlockSize + BlowfishCiphertextLength(messageLength) + 2) / 3);
}
// The longest message the cipher takes: its encrypted message fits the buffer.
inline constexpr std::size_t kMaxMessageLength = 8052;
static_assert(kRsaBlockSize + BlowfishCiphertextLength(kMaxMessageLength) <= kCipherBufferSize);
static_assert(kRsaBlockSize + BlowfishCiphertextLength(kMaxMessageLength + 1) > kCipherBufferSize);
static_assert(EncryptedTextLength(0) == kMinEncryptedTextLength);
static_assert(EncryptedTextLength(kMaxChatMessageLength) == 1996);

// A session key with its Blowfish key schedule. Keying Blowfish costs 521 block
// encryptions over 4 KiB of state, far more than a chat message's own blocks,
// so a session keeps one schedule for all its messages instead of keying the
// cipher per message.
//
// The object is immutable once made and may be used by any number of threads
// at once. It keeps one pristine keyed context per direction (zero IV, never
// run itself); each call copies it into a working context of its own, which
// only reads the pristine one. A direction's context is keyed at its first
// use, so a key used one way only (a message read through its RSA block, an
// encryption to a contact who never writes back) is keyed once, not twice.
// Two threads that both find a direction unkeyed both key it and the first to
// finish is kept: a wasted key schedule, never a wrong one.
class BlowfishSchedule {
  public:
    explicit BlowfishSchedule(const SessionKey& key);
    // Wipes the key; the contexts wipe their key schedules when freed.
    ~BlowfishSchedule();
    BlowfishSchedule(const BlowfishSchedule&) = delete;
    BlowfishSchedule& operator=(const BlowfishSchedule&) = delete;

    const SessionKey& Key() const { return m_key; }

    // Blowfish-CBC with a zero IV, `in` into `out` (at least in.size() + 8
    // bytes for encryption, in.size() for decryption). Encryption pads `in`
    // (PKCS#5); decryption takes whole blocks and leaves the padding in the
    // output for the caller to check. False on other sizes or when the
    // cryptography fails.
    bool Encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                 std::size_t& written) const;
    bool Decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                 std::size_t& written) const;

  private:
    bool Run(bool encrypt, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
             std::size_t& written) const;
    // The keyed context of one direction, keyed now if it is not yet; null
    // when the cryptography fails.
    const EVP_CIPHER_CTX* Pristine(bool encrypt) const;

    SessionKey m_key;
    mutable std::array<std::atomic<EVP_CIPHER_CTX*>, 2> m_pristine{};  // [decrypt, encrypt]
};

// A schedule shared by a session entry and the calls that use it: an entry
// whose key changes gets a new schedule, and the old one goes when its last
// user is done with it.
using SharedSchedule = std::shared_ptr<const BlowfishSchedule>;
SharedSchedule MakeSchedule(const SessionKey& key);

// RSA-OAEP of a session key under a 1024-bit public key, into 128 bytes.
bool WrapSessionKey(EVP_PKEY* publicKey, const SessionKey& sessionKey,
                    std::span<std::uint8_t, kRsaBlockSize> block);
// The session key in a 128-byte RSA block: false unless the block decrypts
// under `privateKey` to exactly 16 bytes.
bool UnwrapSessionKey(EVP_PKEY* privateKey, std::span<const std::uint8_t> block,
                      SessionKey& sessionKey);

enum class InnerBlockResult {
    kOk,
    kBadPadding,  // the last block's PKCS#5 padding is wrong (not with acceptBadPadding)
    kBadBlock,    // no whole blocks, fewer than 11 bytes, or a wrong check value
};
// Decrypts a Blowfish ciphertext (a multiple of 8 bytes) into `plain` (at
// least as large) and finds the message in the inner block. With
// `acceptBadPadding` a wrong padding leaves the bytes before the last block,
// and the check value decides. `message` points into `plain`.
InnerBlockResult OpenInnerBlock(const BlowfishSchedule& schedule,
                                std::span<const std::uint8_t> ciphertext,
                                std::span<std::uint8_t> plain, bool acceptBadPadding,
                                std::span<const std::uint8_t>& message);
// The same with a bare key, keyed for this call only.
InnerBlockResult OpenInnerBlock(const SessionKey& sessionKey,
                                std::span<const std::uint8_t> ciphertext,
                                std::span<std::uint8_t> plain, bool acceptBadPadding,
                                std::span<const std::uint8_t>& message);

// Writes the encrypted message text of `message` under the schedule's session
// key, the key wrapped for `publicKey`, into `out` (no terminator). Returns the number of
// characters, or -1 with nothing written when the key is not a 1024-bit RSA
// key, the message is longer than kMaxMessageLength, `out` is too small, or
// the cryptography fails.
int EncryptWithSessionKey(EVP_PKEY* publicKey, const BlowfishSchedule& schedule,
                          std::string_view message, std::span<char> out);
// The same with a bare key, keyed for this call only.
int EncryptWithSessionKey(EVP_PKEY* publicKey, const SessionKey& sessionKey,
                          std::string_view message, std::span<char> out);

// Decodes an encrypted message text into `bytes`: false when it is not strict
// Base64, decodes to more than the buffer, or holds less than the RSA block and
// one cipher block, or cipher bytes that are not whole blocks.
bool DecodeEncryptedText(std::string_view text, std::span<std::uint8_t, kCipherBufferSize> bytes,
                         std::size_t& size);

// Decrypts an encrypted message text through its RSA block with `privateKey`.
// Writes the message bytes (no terminator) into `out` and returns their
// count, or -1 when the text is not a message to this key or does not fit.
// `sessionKey`, when given, receives the session key.
int DecryptWithPrivateKey(EVP_PKEY* privateKey, std::string_view text, std::span<char> out,
                          SessionKey* sessionKey = nullptr);

// Decrypts an encrypted message text with a known session key (keyed for this
// call only), ignoring its RSA block. Same results as DecryptWithPrivateKey.
int DecryptWithSessionKey(const SessionKey& sessionKey, std::string_view text, std::span<char> out);

}  // namespace zk
