// The message cipher beside the bare OpenSSL calls it is made of.
//
// An encrypted message is Base64 of a 128-byte RSA-OAEP block (the 16-byte
// session key) followed by Blowfish-CBC of the inner block (11 bytes of header
// and the message, PKCS#5-padded). So:
//   encryption      = RSA-OAEP encrypt of 16 bytes + Blowfish-CBC encrypt of
//                     n + 11 bytes + Base64 encode of 128 + c bytes
//   RSA-path        = Base64 decode of the text + RSA-OAEP decrypt +
//   decryption        Blowfish-CBC decrypt of c bytes
//   cached-key      = Base64 decode + Blowfish-CBC decrypt
//   decryption
// where c is the padded Blowfish length. The bare calls run in a library
// context of their own (BenchEnvironment.h) on the same key, the same sizes
// and the same kind of data.
//
// The bare calls are measured in several forms, since each message needs some
// set-up that a caller could keep between messages:
//   Raw_*             the work of one message only: an RSA context prepared
//                     once and used again; a cipher context allocated once and
//                     keyed per message (the Blowfish key schedule belongs to
//                     the message, since its key is the session key)
//   Raw_*_NewContext  the RSA context created and freed per message
//   Raw_*_KeyKept     Blowfish with the key schedule kept (IV reset only)
//   Raw_*_KeyCopied   Blowfish from a keyed context copied per message
//
// Every benchmark checks its results, and the message cipher's benchmarks
// check the path they took (RSA or cached key) with its RSA decryption count.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "RawCalls.h"
#include "crypto/Base64.h"
#include "crypto/KeyFiles.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"

namespace zk::bench {
namespace {

// The message lengths: an empty message, a typical chat line, the longest
// message that still fits the messenger's packet once encrypted.
void MessageLengths(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(100)->Arg(static_cast<std::int64_t>(kMaxChatMessageLength));
    b->Unit(benchmark::kMicrosecond);
}

std::size_t Length(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

void SetBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

// --- Encryption --------------------------------------------------------------

// EncryptMessage to a contact with a session entry: no key file is read, the
// process-wide counter draws a new session key every 51st message as it does
// in use.
void BM_EncryptMessage(benchmark::State& state) {
    const std::size_t n = Length(state);
    const std::string text = MessageText(n);
    std::string out(EncryptedTextLength(n), '\0');
    const int expected = static_cast<int>(out.size());
    ForgetSession(kContact);
    if (EncryptMessage(text, out, kContact) != expected) {  // makes the entry
        state.SkipWithError("EncryptMessage failed");
        return;
    }
    for (auto _ : state) {
        const int written = EncryptMessage(text, out, kContact);
        benchmark::DoNotOptimize(out.data());
        if (written != expected) {
            state.SkipWithError("EncryptMessage failed");
            break;
        }
    }
    SetBytes(state, n);
}
BENCHMARK(BM_EncryptMessage)->Apply(MessageLengths);

// The format layer alone: no cache, no lock, the key in hand.
void BM_Zk_EncryptWithSessionKey(benchmark::State& state) {
    const std::size_t n = Length(state);
    const std::string text = MessageText(n);
    std::string out(EncryptedTextLength(n), '\0');
    const UniquePkey key = ParsePublicKeyPem(Env().publicPem);
    SessionKey sessionKey;
    std::memcpy(sessionKey.data(), kRawSessionKey.data(), sessionKey.size());
    for (auto _ : state) {
        const int written = EncryptWithSessionKey(key.get(), sessionKey, text, out);
        benchmark::DoNotOptimize(out.data());
        if (written != static_cast<int>(out.size())) {
            state.SkipWithError("EncryptWithSessionKey failed");
            break;
        }
    }
    SetBytes(state, n);
}
BENCHMARK(BM_Zk_EncryptWithSessionKey)->Apply(MessageLengths);

void BM_Raw_RsaOaepEncrypt(benchmark::State& state) {
    EVP_PKEY_CTX* ctx = OaepContext(Env().raw.publicKey, true);
    std::array<std::uint8_t, kRsaBlockSize> block{};
    for (auto _ : state) {
        std::size_t length = block.size();
        const int ok = EVP_PKEY_encrypt(ctx, block.data(), &length, kRawSessionKey.data(),
                                        kRawSessionKey.size());
        benchmark::DoNotOptimize(block.data());
        if (ok != 1 || length != kRsaBlockSize) {
            state.SkipWithError("EVP_PKEY_encrypt failed");
            break;
        }
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_Raw_RsaOaepEncrypt)->Unit(benchmark::kMicrosecond);

void BM_Raw_RsaOaepEncrypt_NewContext(benchmark::State& state) {
    std::array<std::uint8_t, kRsaBlockSize> block{};
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = OaepContext(Env().raw.publicKey, true);
        std::size_t length = block.size();
        const int ok = ctx != nullptr
                           ? EVP_PKEY_encrypt(ctx, block.data(), &length, kRawSessionKey.data(),
                                              kRawSessionKey.size())
                           : 0;
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(block.data());
        if (ok != 1 || length != kRsaBlockSize) {
            state.SkipWithError("EVP_PKEY_encrypt failed");
            break;
        }
    }
}
BENCHMARK(BM_Raw_RsaOaepEncrypt_NewContext)->Unit(benchmark::kMicrosecond);

// Blowfish-CBC of the inner block of an n-byte message (n + 11 bytes, padded).
void RawBlowfishEncrypt(benchmark::State& state, bool keyPerMessage) {
    const std::vector<std::uint8_t> inner = InnerBlock(Length(state));
    std::vector<std::uint8_t> out(inner.size() + kBlowfishBlockSize);
    const std::size_t expected = BlowfishCiphertextLength(Length(state));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::size_t written = 0;
    if (!RawBlowfish(ctx, true, kRawSessionKey.data(), inner, out.data(), written)) {
        state.SkipWithError("Blowfish-CBC failed");
    }
    for (auto _ : state) {
        const bool ok = RawBlowfish(ctx, true, keyPerMessage ? kRawSessionKey.data() : nullptr,
                                    inner, out.data(), written);
        benchmark::DoNotOptimize(out.data());
        if (!ok || written != expected) {
            state.SkipWithError("Blowfish-CBC failed");
            break;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, inner.size());
}
void BM_Raw_BlowfishCbcEncrypt(benchmark::State& state) {
    RawBlowfishEncrypt(state, true);
}
void BM_Raw_BlowfishCbcEncrypt_KeyKept(benchmark::State& state) {
    RawBlowfishEncrypt(state, false);
}
BENCHMARK(BM_Raw_BlowfishCbcEncrypt)->Apply(MessageLengths);
BENCHMARK(BM_Raw_BlowfishCbcEncrypt_KeyKept)->Apply(MessageLengths);

// Base64 of the encrypted message of an n-byte message (128 + c bytes).
void BM_Raw_Base64Encode(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = MessageBytes(Length(state));
    std::vector<unsigned char> out(Base64EncodedLength(bytes.size()) + 1);
    const int expected = static_cast<int>(EncryptedTextLength(Length(state)));
    for (auto _ : state) {
        const int written =
            EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(out.data());
        if (written != expected) {
            state.SkipWithError("EVP_EncodeBlock failed");
            break;
        }
    }
    SetBytes(state, bytes.size());
}
BENCHMARK(BM_Raw_Base64Encode)->Apply(MessageLengths);

// The plugin's own Base64 encoder on the same bytes.
void BM_Zk_Base64Encode(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = MessageBytes(Length(state));
    std::vector<char> out(Base64EncodedLength(bytes.size()));
    for (auto _ : state) {
        const std::size_t written = Base64Encode(bytes, out);
        benchmark::DoNotOptimize(out.data());
        if (written != out.size()) {
            state.SkipWithError("Base64Encode failed");
            break;
        }
    }
    SetBytes(state, bytes.size());
}
BENCHMARK(BM_Zk_Base64Encode)->Apply(MessageLengths);

// The 8 random bytes that start each inner block.
void BM_Raw_RandomBytes8(benchmark::State& state) {
    std::array<std::uint8_t, 8> bytes{};
    for (auto _ : state) {
        const int ok = RAND_bytes_ex(Env().raw.context, bytes.data(), bytes.size(), 0);
        benchmark::DoNotOptimize(bytes.data());
        if (ok != 1) {
            state.SkipWithError("RAND_bytes_ex failed");
            break;
        }
    }
}
BENCHMARK(BM_Raw_RandomBytes8)->Unit(benchmark::kMicrosecond);

// --- Decryption --------------------------------------------------------------

// Runs DecryptMessage over `texts` in turn (each a message of n bytes) and
// checks the message and the number of RSA decryptions: `rsaPerMessage` is 1
// for the RSA path, 0 for the cached key. `before` runs ahead of each call.
template <typename Before>
void RunDecrypt(benchmark::State& state, const std::vector<std::string>& texts, std::uint32_t uin,
                std::uint64_t rsaPerMessage, Before before) {
    const std::size_t n = Length(state);
    const std::string expected = MessageText(n);
    std::vector<char> out(kCipherBufferSize + kMaxPassThroughPrefixLength);
    for (const std::string& text : texts) {
        if (text.empty()) {
            state.SkipWithError("cannot prepare the message");
            return;
        }
    }
    // Every text decrypts to the message by the path under measurement.
    for (const std::string& text : texts) {
        before();
        const std::uint64_t rsaBefore = TheMessageCipher().RsaDecryptions();
        const int result = DecryptMessage(text, out, uin);
        if (result != static_cast<int>(n + 1) || std::memcmp(out.data(), expected.data(), n) != 0 ||
            TheMessageCipher().RsaDecryptions() - rsaBefore != rsaPerMessage) {
            state.SkipWithError("DecryptMessage took another path or failed");
            return;
        }
    }
    const std::uint64_t rsaBefore = TheMessageCipher().RsaDecryptions();
    std::size_t next = 0;
    for (auto _ : state) {
        before();
        const int result = DecryptMessage(texts[next], out, uin);
        benchmark::DoNotOptimize(out.data());
        if (result != static_cast<int>(n + 1)) {
            state.SkipWithError("DecryptMessage failed");
            break;
        }
        next = next + 1 == texts.size() ? 0 : next + 1;
    }
    if (TheMessageCipher().RsaDecryptions() - rsaBefore != rsaPerMessage * state.iterations()) {
        state.SkipWithError("DecryptMessage took another path");
    }
    SetBytes(state, n);
}

// The RSA path: a sender without a session entry whose key file is missing, so
// that no entry is made and every message goes through the RSA block. The
// call looks for the key file once (the open fails).
void BM_DecryptMessage_RsaPath(benchmark::State& state) {
    const std::string text = EncryptedText(Length(state), kContact);
    ForgetSession(kContactWithoutKey);
    RunDecrypt(state, {text}, kContactWithoutKey, 1, [] {});
}
BENCHMARK(BM_DecryptMessage_RsaPath)->Apply(MessageLengths);

// The first message of a conversation: no entry, so the call also reads and
// parses the sender's key file to make one. ForgetSession (cheap: a lock and a
// short list) runs in the loop to start each message afresh.
void BM_DecryptMessage_RsaPath_NewSender(benchmark::State& state) {
    const std::string text = EncryptedText(Length(state), kContact);
    RunDecrypt(state, {text}, kOtherContact, 1, [] { ForgetSession(kOtherContact); });
}
BENCHMARK(BM_DecryptMessage_RsaPath_NewSender)->Apply(MessageLengths);

// The sender changed its session key: the cached key fails (a wasted Blowfish
// pass) and the RSA block gives the new one. Two texts under two session keys
// in turn.
void BM_DecryptMessage_RsaPath_KeyChanged(benchmark::State& state) {
    const std::string first = EncryptedText(Length(state), kContact);
    ForgetSession(kContact);
    const std::string second = EncryptedText(Length(state), kContact);
    RunDecrypt(state, {first, second}, kContact, 1, [] {});
}
BENCHMARK(BM_DecryptMessage_RsaPath_KeyChanged)->Apply(MessageLengths);

// The cached session key: the sender's entry holds the text's key.
void BM_DecryptMessage_CachedKey(benchmark::State& state) {
    ForgetSession(kContact);
    const std::string text = EncryptedText(Length(state), kContact);
    RunDecrypt(state, {text}, kContact, 0, [] {});
}
BENCHMARK(BM_DecryptMessage_CachedKey)->Apply(MessageLengths);

// The format layer alone, with the key in hand.
void BM_Zk_DecryptWithPrivateKey(benchmark::State& state) {
    const std::size_t n = Length(state);
    const std::string text = EncryptedText(n, kContact);
    const UniquePkey key = ParsePrivateKeyPem(Env().privatePem);
    std::vector<char> out(kCipherBufferSize);
    for (auto _ : state) {
        const int result = DecryptWithPrivateKey(key.get(), text, out);
        benchmark::DoNotOptimize(out.data());
        if (result != static_cast<int>(n)) {
            state.SkipWithError("DecryptWithPrivateKey failed");
            break;
        }
    }
    SetBytes(state, n);
}
BENCHMARK(BM_Zk_DecryptWithPrivateKey)->Apply(MessageLengths);

void BM_Raw_RsaOaepDecrypt(benchmark::State& state) {
    const std::array<std::uint8_t, kRsaBlockSize> block = RawRsaBlock();
    EVP_PKEY_CTX* ctx = OaepContext(Env().raw.privateKey, false);
    std::array<std::uint8_t, kRsaBlockSize> plain{};
    for (auto _ : state) {
        std::size_t length = plain.size();
        const int ok = EVP_PKEY_decrypt(ctx, plain.data(), &length, block.data(), block.size());
        benchmark::DoNotOptimize(plain.data());
        if (ok != 1 || length != kSessionKeySize) {
            state.SkipWithError("EVP_PKEY_decrypt failed");
            break;
        }
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_Raw_RsaOaepDecrypt)->Unit(benchmark::kMicrosecond);

void BM_Raw_RsaOaepDecrypt_NewContext(benchmark::State& state) {
    const std::array<std::uint8_t, kRsaBlockSize> block = RawRsaBlock();
    std::array<std::uint8_t, kRsaBlockSize> plain{};
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = OaepContext(Env().raw.privateKey, false);
        std::size_t length = plain.size();
        const int ok = ctx != nullptr ? EVP_PKEY_decrypt(ctx, plain.data(), &length, block.data(),
                                                         block.size())
                                      : 0;
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(plain.data());
        if (ok != 1 || length != kSessionKeySize) {
            state.SkipWithError("EVP_PKEY_decrypt failed");
            break;
        }
    }
}
BENCHMARK(BM_Raw_RsaOaepDecrypt_NewContext)->Unit(benchmark::kMicrosecond);

// Blowfish-CBC decryption of the c cipher bytes of an n-byte message.
enum class BlowfishKeying {
    kPerMessage,  // the key schedule computed for each message
    kKept,        // one keyed context, only the IV reset
    kCopied,      // a keyed context copied for each message (as threads sharing
                  // one keyed context per session would do)
};
void RawBlowfishDecrypt(benchmark::State& state, BlowfishKeying keying) {
    const std::vector<std::uint8_t> cipher = RawCiphertext(Length(state));
    std::vector<std::uint8_t> plain(cipher.size() + kBlowfishBlockSize);
    const std::size_t expected = kInnerHeaderSize + Length(state);
    EVP_CIPHER_CTX* keyed = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::size_t written = 0;
    if (cipher.empty() ||
        !RawBlowfish(keyed, false, kRawSessionKey.data(), cipher, plain.data(), written) ||
        !RawBlowfish(ctx, false, kRawSessionKey.data(), cipher, plain.data(), written)) {
        state.SkipWithError("Blowfish-CBC failed");
    }
    for (auto _ : state) {
        bool ok = true;
        if (keying == BlowfishKeying::kCopied) {
            ok = EVP_CIPHER_CTX_copy(ctx, keyed) == 1;
        }
        ok = ok &&
             RawBlowfish(ctx, false,
                         keying == BlowfishKeying::kPerMessage ? kRawSessionKey.data() : nullptr,
                         cipher, plain.data(), written);
        benchmark::DoNotOptimize(plain.data());
        if (!ok || written != expected) {
            state.SkipWithError("Blowfish-CBC failed");
            break;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_CTX_free(keyed);
    SetBytes(state, cipher.size());
}
void BM_Raw_BlowfishCbcDecrypt(benchmark::State& state) {
    RawBlowfishDecrypt(state, BlowfishKeying::kPerMessage);
}
void BM_Raw_BlowfishCbcDecrypt_KeyKept(benchmark::State& state) {
    RawBlowfishDecrypt(state, BlowfishKeying::kKept);
}
void BM_Raw_BlowfishCbcDecrypt_KeyCopied(benchmark::State& state) {
    RawBlowfishDecrypt(state, BlowfishKeying::kCopied);
}
BENCHMARK(BM_Raw_BlowfishCbcDecrypt)->Apply(MessageLengths);
BENCHMARK(BM_Raw_BlowfishCbcDecrypt_KeyKept)->Apply(MessageLengths);
BENCHMARK(BM_Raw_BlowfishCbcDecrypt_KeyCopied)->Apply(MessageLengths);

// Base64 decoding of the encrypted message text of an n-byte message.
void BM_Raw_Base64Decode(benchmark::State& state) {
    const std::string text = EncryptedText(Length(state), kContact);
    std::vector<unsigned char> out(text.size());
    // EVP_DecodeBlock counts the '=' padding as decoded zero bytes.
    const int expected = static_cast<int>(text.size() / 4 * 3);
    for (auto _ : state) {
        const int decoded =
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        benchmark::DoNotOptimize(out.data());
        if (decoded != expected) {
            state.SkipWithError("EVP_DecodeBlock failed");
            break;
        }
    }
    SetBytes(state, text.size());
}
BENCHMARK(BM_Raw_Base64Decode)->Apply(MessageLengths);

// The plugin's own strict Base64 decoder on the same text.
void BM_Zk_Base64Decode(benchmark::State& state) {
    const std::string text = EncryptedText(Length(state), kContact);
    std::vector<std::uint8_t> out(text.size());
    for (auto _ : state) {
        std::size_t decoded = 0;
        const bool ok = Base64Decode(text, out, decoded);
        benchmark::DoNotOptimize(out.data());
        if (!ok || decoded != kRsaBlockSize + BlowfishCiphertextLength(Length(state))) {
            state.SkipWithError("Base64Decode failed");
            break;
        }
    }
    SetBytes(state, text.size());
}
BENCHMARK(BM_Zk_Base64Decode)->Apply(MessageLengths);

}  // namespace
}  // namespace zk::bench
