/*
 * Builds and opens encrypted message texts. Each text is a 16-byte session key wrapped by RSA-OAEP
 * into a 128-byte block, followed by the Blowfish-CBC ciphertext of an inner block, and the whole
 * is Base64. EncryptWithSessionKey fills the inner block, wraps the key, runs the schedule's
 * Encrypt behind the RSA block and encodes the result. The decrypt paths decode with
 * DecodeEncryptedText, take the session key from the RSA block or from the caller, and pass the
 * ciphertext to OpenInnerBlock, which checks the padding and the check value. BlowfishSchedule
 * keys one context per direction at first use and copies it for each call, and buffers that held
 * keys or plaintext are cleansed before returning.
 */
#include "crypto/MessageFormat.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <memory>

#include "crypto/Base64.h"
#include "crypto/CryptoLibrary.h"

namespace zk {
namespace {

// Frees a cipher context on every return path, including a context that fails to key or loses the
// race in Pristine.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using UniqueCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Value-initialised to zeros; every encryption and decryption starts CBC from this IV.
constexpr std::array<std::uint8_t, kBlowfishBlockSize> kZeroIv{};

// RSAES-OAEP as the format has it: SHA-1 for the label hash and for MGF1,
// empty label.
UniquePkeyCtx OaepContext(EVP_PKEY* key, bool encrypt) {
    const CryptoLibrary* library = GetCryptoLibrary();
    if (library == nullptr || key == nullptr) {
        return nullptr;
    }
    UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(library->context, key, nullptr));
    if (!ctx) {
        return nullptr;
    }
    // The strings are writable arrays because OSSL_PARAM_construct_utf8_string takes a non-const
    // pointer; the size 0 lets the length be taken from the string.
    char padMode[] = OSSL_PKEY_RSA_PAD_MODE_OAEP;
    char sha1[] = "SHA1";
    char mgf1Sha1[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, padMode, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST, sha1, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST, mgf1Sha1, 0),
        OSSL_PARAM_construct_end(),
    };
    // Initialising with the parameter list sets the padding mode and both digests in one call; any
    // result other than 1 gives null, so callers only test the pointer.
    const int ok = encrypt ? EVP_PKEY_encrypt_init_ex(ctx.get(), params)
                           : EVP_PKEY_decrypt_init_ex(ctx.get(), params);
    return ok == 1 ? std::move(ctx) : nullptr;
}

// Callers have already checked that `out` holds the message; an empty span may have a null data
// pointer, which memcpy must not be given even for zero bytes.
void WriteMessage(std::span<const std::uint8_t> message, std::span<char> out) {
    if (!message.empty()) {
        std::memcpy(out.data(), message.data(), message.size());
    }
}

}  // namespace

BlowfishSchedule::BlowfishSchedule(const SessionKey& key) : m_key(key) {}

// Each slot holds either null or a context that this object keyed and owns.
BlowfishSchedule::~BlowfishSchedule() {
    for (std::atomic<EVP_CIPHER_CTX*>& slot : m_pristine) {
        EVP_CIPHER_CTX_free(slot.load(std::memory_order_acquire));
    }
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

// Index 1 is encryption and 0 is decryption. The acquire load pairs with the acq_rel exchange
// below, so a thread that sees the pointer also sees a fully keyed context.
const EVP_CIPHER_CTX* BlowfishSchedule::Pristine(bool encrypt) const {
    std::atomic<EVP_CIPHER_CTX*>& slot = m_pristine[encrypt ? 1 : 0];
    if (const EVP_CIPHER_CTX* keyed = slot.load(std::memory_order_acquire)) {
        return keyed;
    }
    const CryptoLibrary* library = GetCryptoLibrary();
    if (library == nullptr) {
        return nullptr;
    }
    UniqueCipherCtx keyed(EVP_CIPHER_CTX_new());
    // Encryption pads (PKCS#5); decryption checks the padding itself, so that
    // a wrong padding still leaves the bytes before it.
    if (!keyed ||
        EVP_CipherInit_ex2(keyed.get(), library->blowfishCbc, m_key.data(), kZeroIv.data(),
                           encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(keyed.get(), encrypt ? 1 : 0) != 1) {
        return nullptr;
    }
    // The exchange succeeds only while the slot is still null; the slot then owns the context and
    // the destructor frees it. On failure `first` receives the other thread's context and `keyed`
    // frees this one.
    EVP_CIPHER_CTX* first = nullptr;
    if (slot.compare_exchange_strong(first, keyed.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
        return keyed.release();
    }
    return first;  // another thread keyed it meanwhile; this one is freed
}

bool BlowfishSchedule::Run(bool encrypt, std::span<const std::uint8_t> in,
                           std::span<std::uint8_t> out, std::size_t& written) const {
    // Encryption always adds 1 to 8 padding bytes: 13 bytes need (13/8+1)*8 = 16, and 16 bytes
    // need 24. Decryption keeps the padding, so its output is as long as its input.
    const std::size_t needed =
        encrypt ? (in.size() / kBlowfishBlockSize + 1) * kBlowfishBlockSize : in.size();
    // EVP takes int lengths, and encryption output grows by up to one block, so the input is
    // capped a block below INT_MAX.
    if ((!encrypt && in.size() % kBlowfishBlockSize != 0) || out.size() < needed ||
        in.size() > static_cast<std::size_t>(INT_MAX) - kBlowfishBlockSize) {
        return false;
    }
    const EVP_CIPHER_CTX* pristine = Pristine(encrypt);
    if (pristine == nullptr) {
        return false;
    }
    // Copying only reads the pristine context (the EVP fields and Blowfish's
    // key schedule are copied, the cipher's reference count is raised
    // atomically), so any number of threads may copy it at once; the copy
    // starts from the zero IV, since the pristine context is never run.
    const UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), pristine) != 1) {
        return false;
    }
    // Update writes the whole blocks it can; Final writes the padded last block when encrypting
    // and nothing when decrypting with padding off.
    int n = 0;
    int final = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &final) != 1) {
        return false;
    }
    // For a 13-byte input, Update writes 8 and Final writes 8, so 16 bytes are written.
    written = static_cast<std::size_t>(n) + static_cast<std::size_t>(final);
    return true;
}

bool BlowfishSchedule::Encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               std::size_t& written) const {
    return Run(true, in, out, written);
}

bool BlowfishSchedule::Decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               std::size_t& written) const {
    return Run(false, in, out, written);
}

// The schedule is made const, so every holder of the shared pointer only reads it and calls its
// const methods.
SharedSchedule MakeSchedule(const SessionKey& key) {
    return std::make_shared<const BlowfishSchedule>(key);
}

bool WrapSessionKey(EVP_PKEY* publicKey, const SessionKey& sessionKey,
                    std::span<std::uint8_t, kRsaBlockSize> block) {
    if (!IsMessageKey(publicKey)) {
        return false;
    }
    ErrorMark mark;
    const UniquePkeyCtx ctx = OaepContext(publicKey, true);
    // Goes in as the block's capacity and comes out as the bytes written; anything other than
    // exactly 128 is a failure.
    std::size_t length = block.size();
    return ctx &&
           EVP_PKEY_encrypt(ctx.get(), block.data(), &length, sessionKey.data(),
                            sessionKey.size()) == 1 &&
           length == kRsaBlockSize;
}

bool UnwrapSessionKey(EVP_PKEY* privateKey, std::span<const std::uint8_t> block,
                      SessionKey& sessionKey) {
    if (block.size() != kRsaBlockSize || !IsMessageKey(privateKey)) {
        return false;
    }
    ErrorMark mark;
    const UniquePkeyCtx ctx = OaepContext(privateKey, false);
    // OAEP output can be as long as the modulus, so the buffer is a whole block. Only a 16-byte
    // result is accepted, and the buffer is cleansed either way.
    std::array<std::uint8_t, kRsaBlockSize> plain{};
    std::size_t length = plain.size();
    const bool ok =
        ctx &&
        EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, block.data(), block.size()) == 1 &&
        length == kSessionKeySize;
    if (ok) {
        std::memcpy(sessionKey.data(), plain.data(), kSessionKeySize);
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

InnerBlockResult OpenInnerBlock(const BlowfishSchedule& schedule,
                                std::span<const std::uint8_t> ciphertext,
                                std::span<std::uint8_t> plain, bool acceptBadPadding,
                                std::span<const std::uint8_t>& message) {
    std::size_t length = 0;
    // Decrypt runs with padding off, so a good decryption returns exactly as many bytes as it was
    // given.
    if (ciphertext.empty() || ciphertext.size() % kBlowfishBlockSize != 0 ||
        plain.size() < ciphertext.size() || !schedule.Decrypt(ciphertext, plain, length) ||
        length != ciphertext.size()) {
        return InnerBlockResult::kBadBlock;
    }
    // PKCS#5: the last byte p is 1 to 8, and the last p bytes all hold p.
    const std::uint8_t pad = plain[length - 1];
    bool padOk = pad >= 1 && pad <= kBlowfishBlockSize;
    for (std::size_t i = 1; padOk && i <= pad; ++i) {
        padOk = plain[length - i] == pad;
    }
    std::size_t content = 0;
    if (padOk) {
        content = length - pad;
    } else if (acceptBadPadding) {
        // For 24 decrypted bytes, the content is the first 16 bytes, and only the check value then
        // decides whether the block is accepted.
        content = length - kBlowfishBlockSize;  // the bytes before the last block
    } else {
        return InnerBlockResult::kBadPadding;
    }
    // The check value sits after the 8 random bytes. Requiring at least 11 content bytes keeps the
    // header inside the content; byte 10 is not checked.
    if (content < kInnerHeaderSize || plain[8] != kCheckValue0 || plain[9] != kCheckValue1) {
        return InnerBlockResult::kBadBlock;
    }
    message =
        std::span<const std::uint8_t>(plain.data() + kInnerHeaderSize, content - kInnerHeaderSize);
    return InnerBlockResult::kOk;
}

InnerBlockResult OpenInnerBlock(const SessionKey& sessionKey,
                                std::span<const std::uint8_t> ciphertext,
                                std::span<std::uint8_t> plain, bool acceptBadPadding,
                                std::span<const std::uint8_t>& message) {
    // Keyed for this call only; the destructor wipes the key when the call returns.
    const BlowfishSchedule schedule(sessionKey);
    return OpenInnerBlock(schedule, ciphertext, plain, acceptBadPadding, message);
}

int EncryptWithSessionKey(EVP_PKEY* publicKey, const BlowfishSchedule& schedule,
                          std::string_view message, std::span<char> out) {
    if (message.size() > kMaxMessageLength || out.size() < EncryptedTextLength(message.size()) ||
        !IsMessageKey(publicKey)) {
        return -1;
    }
    // For the longest message, the inner block is 11 + 8052 = 8063 bytes. Its ciphertext is
    // (8063/8+1)*8 = 8064 bytes, which with the 128-byte RSA block exactly fills the 8192-byte
    // buffer.
    std::array<std::uint8_t, kCipherBufferSize> inner{};
    std::array<std::uint8_t, kCipherBufferSize> encrypted{};
    const std::size_t innerLength = kInnerHeaderSize + message.size();
    // Bytes 0 to 7 are random and byte 10 is zero. A failure here is carried in `ok`, so the wipe
    // below still runs.
    bool ok = RandomBytes(std::span(inner.data(), 8));
    inner[8] = kCheckValue0;
    inner[9] = kCheckValue1;
    inner[10] = 0x00;
    if (!message.empty()) {
        std::memcpy(inner.data() + kInnerHeaderSize, message.data(), message.size());
    }
    std::size_t cipherLength = 0;
    // The wrapped key fills the first 128 bytes, and the Blowfish ciphertext goes directly after
    // it, so the buffer is already laid out for encoding.
    ok = ok &&
         WrapSessionKey(publicKey, schedule.Key(),
                        std::span<std::uint8_t, kRsaBlockSize>(encrypted.data(), kRsaBlockSize)) &&
         schedule.Encrypt(std::span(inner.data(), innerLength),
                          std::span(encrypted).subspan(kRsaBlockSize), cipherLength);
    // Wipes the plaintext on both success and failure.
    OPENSSL_cleanse(inner.data(), innerLength);
    if (!ok) {
        return -1;
    }
    const std::size_t written =
        Base64Encode(std::span(encrypted.data(), kRsaBlockSize + cipherLength), out);
    // A zero count from the encoder is treated as failure.
    return written == 0 ? -1 : static_cast<int>(written);
}

int EncryptWithSessionKey(EVP_PKEY* publicKey, const SessionKey& sessionKey,
                          std::string_view message, std::span<char> out) {
    const BlowfishSchedule schedule(sessionKey);
    return EncryptWithSessionKey(publicKey, schedule, message, out);
}

bool DecodeEncryptedText(std::string_view text, std::span<std::uint8_t, kCipherBufferSize> bytes,
                         std::size_t& size) {
    // The shortest valid text is one RSA block plus one cipher block: a 192-character text decodes
    // to 144 bytes, which is 128 + 16.
    return Base64Decode(text, bytes, size) && size >= kRsaBlockSize + kBlowfishBlockSize &&
           (size - kRsaBlockSize) % kBlowfishBlockSize == 0;
}

int DecryptWithPrivateKey(EVP_PKEY* privateKey, std::string_view text, std::span<char> out,
                          SessionKey* sessionKey) {
    std::array<std::uint8_t, kCipherBufferSize> bytes{};
    std::size_t size = 0;
    // Cleansed before returning, whether or not the decryption succeeds.
    SessionKey key;
    if (!DecodeEncryptedText(text, bytes, size) ||
        !UnwrapSessionKey(privateKey, std::span(bytes.data(), kRsaBlockSize), key)) {
        return -1;
    }
    std::array<std::uint8_t, kCipherBufferSize> plain{};
    std::span<const std::uint8_t> message;
    const BlowfishSchedule schedule(key);
    // Both decrypt paths accept a wrong padding, so a block with a wrong padding but the right
    // check value still yields a message.
    const InnerBlockResult result =
        OpenInnerBlock(schedule, std::span(bytes.data() + kRsaBlockSize, size - kRsaBlockSize),
                       plain, true, message);
    // A message longer than `out` fails with nothing written.
    const bool ok = result == InnerBlockResult::kOk && message.size() <= out.size();
    if (ok) {
        WriteMessage(message, out);
        if (sessionKey != nullptr) {
            *sessionKey = key;
        }
    }
    OPENSSL_cleanse(key.data(), key.size());
    // Only the first size - 128 bytes were written by the decryption, so only they need wiping.
    OPENSSL_cleanse(plain.data(), size - kRsaBlockSize);
    return ok ? static_cast<int>(message.size()) : -1;
}

int DecryptWithSessionKey(const SessionKey& sessionKey, std::string_view text,
                          std::span<char> out) {
    std::array<std::uint8_t, kCipherBufferSize> bytes{};
    std::size_t size = 0;
    if (!DecodeEncryptedText(text, bytes, size)) {
        return -1;
    }
    std::array<std::uint8_t, kCipherBufferSize> plain{};
    std::span<const std::uint8_t> message;
    // The bare-key overload keys a schedule for this one call; the RSA block is skipped unread.
    const InnerBlockResult result =
        OpenInnerBlock(sessionKey, std::span(bytes.data() + kRsaBlockSize, size - kRsaBlockSize),
                       plain, true, message);
    // The same rule as in DecryptWithPrivateKey applies: the message must fit in `out`, or -1 is
    // returned with nothing written.
    const bool ok = result == InnerBlockResult::kOk && message.size() <= out.size();
    if (ok) {
        WriteMessage(message, out);
    }
    OPENSSL_cleanse(plain.data(), size - kRsaBlockSize);
    return ok ? static_cast<int>(message.size()) : -1;
}

}  // namespace zk
