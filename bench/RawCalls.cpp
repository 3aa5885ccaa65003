/*
 * Builds the bare OpenSSL pieces of an encrypted message for the benchmarks. OaepContext,
 * RawBlowfish and InnerBlock are the building blocks; RawRsaBlock, RawCiphertext and MessageBytes
 * assemble one-off inputs from them. RawMessageParts keeps its contexts and buffers between calls,
 * so each Encrypt or Decrypt repeats only the per-message work. Decrypt reads the text that
 * Encrypt last wrote, so Encrypt must run first.
 */
#include "RawCalls.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <ctime>

#include "BenchEnvironment.h"
#include "crypto/Base64.h"
#include "crypto/MessageCipher.h"

namespace zk::bench {
namespace {

// Every RawBlowfish call starts CBC from this same IV, so the same key and input always give the
// same ciphertext.
constexpr std::array<std::uint8_t, kBlowfishBlockSize> kZeroIv{};

}  // namespace

EVP_PKEY_CTX* OaepContext(EVP_PKEY* key, bool encrypt) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(Env().raw.context, key, nullptr);
    // OSSL_PARAM_construct_utf8_string takes a non-const char pointer, hence these local arrays; a
    // length of 0 makes OpenSSL use the string's own length.
    char padMode[] = OSSL_PKEY_RSA_PAD_MODE_OAEP;
    char sha1[] = "SHA1";
    char mgf1[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, padMode, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST, sha1, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST, mgf1, 0),
        OSSL_PARAM_construct_end(),
    };
    // A failed context creation also yields ok 0, so both kinds of failure end in the single free
    // below.
    const int ok = ctx == nullptr ? 0
                   : encrypt      ? EVP_PKEY_encrypt_init_ex(ctx, params)
                                  : EVP_PKEY_decrypt_init_ex(ctx, params);
    if (ok != 1) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

std::array<std::uint8_t, kRsaBlockSize> RawRsaBlock() {
    std::array<std::uint8_t, kRsaBlockSize> block{};
    EVP_PKEY_CTX* ctx = OaepContext(Env().raw.publicKey, true);
    std::size_t length = block.size();
    if (ctx == nullptr ||
        EVP_PKEY_encrypt(ctx, block.data(), &length, kRawSessionKey.data(),
                         kRawSessionKey.size()) != 1 ||
        length != kRsaBlockSize) {
        // Any failure leaves a zeroed block rather than a partial one.
        block.fill(0);
    }
    EVP_PKEY_CTX_free(ctx);
    return block;
}

std::vector<std::uint8_t> InnerBlock(std::size_t messageLength) {
    std::vector<std::uint8_t> inner(kInnerHeaderSize + messageLength);
    // Bytes 0 to 7 are random, 8 and 9 hold the check value and 10 is zero; the message starts at
    // kInnerHeaderSize.
    RAND_bytes(inner.data(), 8);
    inner[8] = kCheckValue0;
    inner[9] = kCheckValue1;
    inner[10] = 0x00;
    const std::string text = MessageText(messageLength);
    if (!text.empty()) {
        std::memcpy(inner.data() + kInnerHeaderSize, text.data(), text.size());
    }
    return inner;
}

bool RawBlowfish(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* key,
                 std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t& written) {
    int n = 0;
    int final = 0;
    // A null key also passes a null cipher, which keeps the cipher and key schedule already in ctx
    // and resets only the IV and the direction. With padding on, Final adds 1 to 8 bytes when
    // encrypting; when decrypting it strips them and fails on bad padding.
    if (EVP_CipherInit_ex2(ctx, key != nullptr ? Env().raw.blowfishCbc : nullptr, key,
                           kZeroIv.data(), encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out + n, &final) != 1) {
        return false;
    }
    written = static_cast<std::size_t>(n + final);
    return true;
}

std::vector<std::uint8_t> RawCiphertext(std::size_t messageLength) {
    const std::vector<std::uint8_t> inner = InnerBlock(messageLength);
    // Padding adds at most one block, so this is enough room; for example, a 16-byte inner block
    // becomes 24 bytes.
    std::vector<std::uint8_t> out(inner.size() + kBlowfishBlockSize);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::size_t written = 0;
    if (ctx == nullptr ||
        !RawBlowfish(ctx, true, kRawSessionKey.data(), inner, out.data(), written)) {
        written = 0;
    }
    EVP_CIPHER_CTX_free(ctx);
    out.resize(written);
    return out;
}

std::vector<std::uint8_t> MessageBytes(std::size_t messageLength) {
    const std::vector<std::uint8_t> cipher = RawCiphertext(messageLength);
    const std::array<std::uint8_t, kRsaBlockSize> block = RawRsaBlock();
    std::vector<std::uint8_t> bytes(block.size() + cipher.size());
    std::memcpy(bytes.data(), block.data(), block.size());
    if (!cipher.empty()) {
        std::memcpy(bytes.data() + block.size(), cipher.data(), cipher.size());
    }
    return bytes;
}

std::string EncryptedText(std::size_t messageLength, std::uint32_t uin) {
    std::string out(EncryptedTextLength(messageLength), '\0');
    const int written = EncryptMessage(MessageText(messageLength), out, uin);
    return written == static_cast<int>(out.size()) ? out : std::string();
}

// m_text has one extra byte because EVP_EncodeBlock ends its output with a NUL. m_bytes and
// m_plain each keep a spare block for the decoder's padding bytes and for the cipher's output.
RawMessageParts::RawMessageParts(std::size_t messageLength)
    : m_messageLength(messageLength),
      m_encrypt(OaepContext(Env().raw.publicKey, true)),
      m_decrypt(OaepContext(Env().raw.privateKey, false)),
      m_cipher(EVP_CIPHER_CTX_new()),
      m_inner(InnerBlock(messageLength)),
      m_bytes(kRsaBlockSize + BlowfishCiphertextLength(messageLength) + kBlowfishBlockSize),
      m_text(EncryptedTextLength(messageLength) + 1),
      m_plain(BlowfishCiphertextLength(messageLength) + kBlowfishBlockSize) {
    const std::string message = MessageText(messageLength);
    // One Encrypt and one Decrypt fill m_text with a valid message before timing starts, and the
    // decrypted message is compared with the original text.
    m_ok = m_encrypt != nullptr && m_decrypt != nullptr && m_cipher != nullptr && Encrypt() &&
           Decrypt() &&
           std::memcmp(m_plain.data() + kInnerHeaderSize, message.data(), message.size()) == 0;
}

RawMessageParts::~RawMessageParts() {
    EVP_PKEY_CTX_free(m_encrypt);
    EVP_PKEY_CTX_free(m_decrypt);
    EVP_CIPHER_CTX_free(m_cipher);
}

bool RawMessageParts::Encrypt() {
    const std::size_t cipherLength = BlowfishCiphertextLength(m_messageLength);
    std::size_t blockLength = kRsaBlockSize;
    std::size_t written = 0;
    // Each call wraps the session key anew and rekeys the cipher, so both stay in the timed work.
    // EVP_EncodeBlock's returned count excludes its NUL.
    return EVP_PKEY_encrypt(m_encrypt, m_bytes.data(), &blockLength, kRawSessionKey.data(),
                            kRawSessionKey.size()) == 1 &&
           blockLength == kRsaBlockSize &&
           RawBlowfish(m_cipher, true, kRawSessionKey.data(), m_inner,
                       m_bytes.data() + kRsaBlockSize, written) &&
           written == cipherLength &&
           EVP_EncodeBlock(m_text.data(), m_bytes.data(),
                           static_cast<int>(kRsaBlockSize + cipherLength)) ==
               static_cast<int>(EncryptedTextLength(m_messageLength));
}

bool RawMessageParts::Decrypt() {
    const std::size_t cipherLength = BlowfishCiphertextLength(m_messageLength);
    const int textLength = static_cast<int>(EncryptedTextLength(m_messageLength));
    // There is room for a whole RSA block of output, but only kSessionKeySize bytes are accepted.
    std::array<std::uint8_t, kRsaBlockSize> key{};
    std::size_t keyLength = key.size();
    std::size_t written = 0;
    // EVP_DecodeBlock counts padding as data, 3 bytes per 4 characters; for example, 8 characters
    // give 6.
    return EVP_DecodeBlock(m_bytes.data(), m_text.data(), textLength) == textLength / 4 * 3 &&
           EVP_PKEY_decrypt(m_decrypt, key.data(), &keyLength, m_bytes.data(), kRsaBlockSize) ==
               1 &&
           keyLength == kSessionKeySize &&
           RawBlowfish(m_cipher, false, key.data(),
                       std::span<const std::uint8_t>(m_bytes.data() + kRsaBlockSize, cipherLength),
                       m_plain.data(), written) &&
           written == kInnerHeaderSize + m_messageLength && m_plain[8] == kCheckValue0 &&
           m_plain[9] == kCheckValue1;
}

double ThreadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // This clock advances only while this thread runs, so other work on the machine is left out.
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

}  // namespace zk::bench
