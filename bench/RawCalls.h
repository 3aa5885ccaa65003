#pragma once
// The bare OpenSSL calls that an encrypted message is made of, in the
// benchmark's own library context (BenchEnvironment.h), and the inputs they
// work on.

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/KeyFiles.h"
#include "crypto/MessageFormat.h"

namespace zk::bench {

// A fixed session key for the bare calls.
inline constexpr std::array<std::uint8_t, kSessionKeySize> kRawSessionKey = {
    0x3c, 0x91, 0x07, 0xe2, 0x5a, 0x18, 0xb4, 0x6d, 0xf0, 0x22, 0x9e, 0x41, 0x7b, 0xc5, 0x03, 0x88};

// An RSAES-OAEP context (SHA-1, MGF1-SHA-1) for `key`, initialised for
// encryption or decryption; the caller frees it.
EVP_PKEY_CTX* OaepContext(EVP_PKEY* key, bool encrypt);

// A 128-byte RSA block holding kRawSessionKey under the benchmark key.
std::array<std::uint8_t, kRsaBlockSize> RawRsaBlock();

// The inner block of an n-byte message: 8 random bytes, the check value, a
// zero byte, the message.
std::vector<std::uint8_t> InnerBlock(std::size_t messageLength);

// Blowfish-CBC with a zero IV over `in` (padding on). `key` null keeps the key
// schedule already in `ctx` and resets only the IV.
bool RawBlowfish(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* key,
                 std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t& written);

// The Blowfish ciphertext of the inner block of an n-byte message.
std::vector<std::uint8_t> RawCiphertext(std::size_t messageLength);

// The bytes of an encrypted n-byte message made by the bare calls.
std::vector<std::uint8_t> MessageBytes(std::size_t messageLength);

// An encrypted message text of an n-byte message to the benchmark key, made
// by the message cipher (it leaves a session entry for `uin`). Empty on
// failure.
std::string EncryptedText(std::size_t messageLength, std::uint32_t uin);

// One whole message by the bare calls alone, chained as the message cipher
// chains them: encryption wraps the session key (RSA-OAEP), encrypts the inner
// block (Blowfish-CBC) behind it and encodes the whole (Base64); decryption
// decodes the text, unwraps the session key and decrypts with the key it
// found. Contexts are prepared once (an RSA context for each direction, one
// cipher context keyed per message).
class RawMessageParts {
  public:
    explicit RawMessageParts(std::size_t messageLength);
    ~RawMessageParts();
    RawMessageParts(const RawMessageParts&) = delete;
    RawMessageParts& operator=(const RawMessageParts&) = delete;

    bool Ok() const { return m_ok; }
    bool Encrypt();
    bool Decrypt();

  private:
    bool m_ok = false;
    std::size_t m_messageLength;
    EVP_PKEY_CTX* m_encrypt = nullptr;
    EVP_PKEY_CTX* m_decrypt = nullptr;
    EVP_CIPHER_CTX* m_cipher = nullptr;
    std::vector<std::uint8_t> m_inner;
    std::vector<std::uint8_t> m_bytes;
    std::vector<unsigned char> m_text;
    std::vector<unsigned char> m_plain;
};

// The CPU time of the calling thread, in nanoseconds.
double ThreadCpuNanoseconds();

}  // namespace zk::bench
