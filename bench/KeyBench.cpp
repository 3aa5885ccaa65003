// Key fingerprints and key pair generation beside the bare OpenSSL calls.
//
// ComputeFingerprint reads the key file on every call by design (a contact's
// key may be replaced at any time), so it is measured as it is, and its
// in-memory parts apart: parsing the PEM text, encoding the DER RSAPublicKey,
// MD5 of it. The bare calls: OpenSSL's own PEM decoder, its DER encoder and
// EVP_Digest with MD5 fetched once, in the benchmark's library context.

#include <benchmark/benchmark.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"

namespace zk::bench {
namespace {

// --- Fingerprint -------------------------------------------------------------

// The user's own fingerprint: reads pub.pem, parses it, encodes and digests.
void BM_ComputeFingerprint(benchmark::State& state) {
    std::array<char, kFingerprintBufferSize> out{};
    for (auto _ : state) {
        const int result = ComputeFingerprint(out, kOwnKeyUin);
        benchmark::DoNotOptimize(out.data());
        if (result != 16) {
            state.SkipWithError("ComputeFingerprint failed");
            break;
        }
    }
}
BENCHMARK(BM_ComputeFingerprint)->Unit(benchmark::kMicrosecond);

// The same without the file: the key file's text in memory.
void BM_Zk_FingerprintInMemory(benchmark::State& state) {
    for (auto _ : state) {
        const UniquePkey key = ParsePublicKeyPem(Env().publicPem);
        const std::string text = FingerprintOfKey(key.get());
        benchmark::DoNotOptimize(text.data());
        if (text.size() != kFingerprintLength) {
            state.SkipWithError("FingerprintOfKey failed");
            break;
        }
    }
}
BENCHMARK(BM_Zk_FingerprintInMemory)->Unit(benchmark::kMicrosecond);

void BM_Zk_ParsePublicKeyPem(benchmark::State& state) {
    for (auto _ : state) {
        const UniquePkey key = ParsePublicKeyPem(Env().publicPem);
        benchmark::DoNotOptimize(key.get());
        if (!key) {
            state.SkipWithError("ParsePublicKeyPem failed");
            break;
        }
    }
}
BENCHMARK(BM_Zk_ParsePublicKeyPem)->Unit(benchmark::kMicrosecond);

void BM_Zk_FingerprintOfKey(benchmark::State& state) {
    const UniquePkey key = ParsePublicKeyPem(Env().publicPem);
    for (auto _ : state) {
        const std::string text = FingerprintOfKey(key.get());
        benchmark::DoNotOptimize(text.data());
        if (text.size() != kFingerprintLength) {
            state.SkipWithError("FingerprintOfKey failed");
            break;
        }
    }
}
BENCHMARK(BM_Zk_FingerprintOfKey)->Unit(benchmark::kMicrosecond);

// Reading the key file with the C library (open, read, close).
void BM_Raw_ReadKeyFile(benchmark::State& state) {
    std::array<char, 4096> buffer{};
    for (auto _ : state) {
        std::FILE* file = std::fopen(Env().publicKeyPath.c_str(), "rb");
        const std::size_t n =
            file != nullptr ? std::fread(buffer.data(), 1, buffer.size(), file) : 0;
        if (file != nullptr) {
            (void)std::fclose(file);
        }
        benchmark::DoNotOptimize(buffer.data());
        if (n != Env().publicPem.size()) {
            state.SkipWithError("cannot read the key file");
            break;
        }
    }
}
BENCHMARK(BM_Raw_ReadKeyFile)->Unit(benchmark::kMicrosecond);

EVP_PKEY* RawPemDecode(const std::string& pem) {
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, Env().raw.context, nullptr);
    const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
    std::size_t length = pem.size();
    if (ctx == nullptr || OSSL_DECODER_from_data(ctx, &data, &length) != 1) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    OSSL_DECODER_CTX_free(ctx);
    return key;
}

void BM_Raw_PemDecodePublicKey(benchmark::State& state) {
    for (auto _ : state) {
        EVP_PKEY* key = RawPemDecode(Env().publicPem);
        benchmark::DoNotOptimize(key);
        EVP_PKEY_free(key);
        if (key == nullptr) {
            state.SkipWithError("OSSL_DECODER_from_data failed");
            break;
        }
    }
}
BENCHMARK(BM_Raw_PemDecodePublicKey)->Unit(benchmark::kMicrosecond);

bool RawDerEncode(EVP_PKEY* key, std::vector<unsigned char>& der) {
    OSSL_ENCODER_CTX* ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific", nullptr);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    const bool ok = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &length) == 1;
    OSSL_ENCODER_CTX_free(ctx);
    if (ok) {
        der.assign(data, data + length);
    }
    OPENSSL_free(data);
    return ok;
}

void BM_Raw_DerEncodePublicKey(benchmark::State& state) {
    std::vector<unsigned char> der;
    for (auto _ : state) {
        const bool ok = RawDerEncode(Env().raw.publicKey, der);
        benchmark::DoNotOptimize(der.data());
        if (!ok || der.size() != 140) {
            state.SkipWithError("OSSL_ENCODER_to_data failed");
            break;
        }
    }
}
BENCHMARK(BM_Raw_DerEncodePublicKey)->Unit(benchmark::kMicrosecond);

void BM_Raw_Md5(benchmark::State& state) {
    std::vector<unsigned char> der;
    if (!RawDerEncode(Env().raw.publicKey, der)) {
        state.SkipWithError("OSSL_ENCODER_to_data failed");
        return;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    for (auto _ : state) {
        unsigned int length = 0;
        const int ok =
            EVP_Digest(der.data(), der.size(), digest.data(), &length, Env().raw.md5, nullptr);
        benchmark::DoNotOptimize(digest.data());
        if (ok != 1 || length != 16) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
    }
}
BENCHMARK(BM_Raw_Md5)->Unit(benchmark::kMicrosecond);

// --- Key pair generation -----------------------------------------------------
// A 1024-bit key takes milliseconds, and the time of one varies widely with
// how soon the prime search succeeds: these run longer to average over many.

void BM_GenerateRsaKey(benchmark::State& state) {
    for (auto _ : state) {
        const UniquePkey key = GenerateRsaKey();
        benchmark::DoNotOptimize(key.get());
        if (!key) {
            state.SkipWithError("GenerateRsaKey failed");
            break;
        }
    }
}
BENCHMARK(BM_GenerateRsaKey)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Raw_RsaKeygen(benchmark::State& state) {
    for (auto _ : state) {
        // 1024 bits; the public exponent is 65537 by default.
        EVP_PKEY* key = EVP_PKEY_Q_keygen(Env().raw.context, nullptr, "RSA", std::size_t{1024});
        benchmark::DoNotOptimize(key);
        EVP_PKEY_free(key);
        if (key == nullptr) {
            state.SkipWithError("EVP_PKEY_Q_keygen failed");
            break;
        }
    }
}
BENCHMARK(BM_Raw_RsaKeygen)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The whole generation as the profile switch runs it: the notice, the key,
// both key files written through temporary files (flushed to disk), in a
// profile of its own.
void BM_GenerateOwnKeyPair(benchmark::State& state) {
    KeyStoreHost host;
    host.notify = [](const char*) { return true; };
    SetKeyStoreHost(host);
    if (!SetKeyDirectory(Env().keygenProfileDirectory)) {
        state.SkipWithError("cannot select the key generation profile");
    }
    for (auto _ : state) {
        if (!GenerateOwnKeyPair()) {
            state.SkipWithError("GenerateOwnKeyPair failed");
            break;
        }
    }
    SetKeyStoreHost({});
    SetKeyDirectory(Env().profileDirectory);
}
BENCHMARK(BM_GenerateOwnKeyPair)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace zk::bench
