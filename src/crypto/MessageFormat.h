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
#include <cstddef>
#include <cstdint>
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
InnerBlockResult OpenInnerBlock(const SessionKey& sessionKey,
                                std::span<const std::uint8_t> ciphertext,
                                std::span<std::uint8_t> plain, bool acceptBadPadding,
                                std::span<const std::uint8_t>& message);

// Writes the encrypted message text of `message` under `sessionKey`, wrapped
// for `publicKey`, into `out` (no terminator). Returns the number of
// characters, or -1 with nothing written when the key is not a 1024-bit RSA
// key, the message is longer than kMaxMessageLength, `out` is too small, or
// the cryptography fails.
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

// Decrypts an encrypted message text with a known session key, ignoring its
// RSA block. Same results as DecryptWithPrivateKey.
int DecryptWithSessionKey(const SessionKey& sessionKey, std::string_view text, std::span<char> out);

}  // namespace zk
