/*
 * Builds the shared benchmark setup once per run and keeps it in the file-scope globals g_env and
 * g_root. It makes a per-process temporary directory with two profile folders and generates an RSA
 * key pair, written as the user's own key files and copied as two contacts' key files. The same
 * keys are then read back from their PEM text into a separate OpenSSL library context.
 * SetUpEnvironment must succeed before Env() is read; TearDownEnvironment frees the session cache,
 * clears the key directory and deletes the directory tree.
 */
#include "BenchEnvironment.h"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"

#include <unistd.h>

namespace zk::bench {
namespace {

Environment g_env;
std::filesystem::path g_root;

bool Fail(const char* what) {
    std::fprintf(stderr, "benchmark set-up: %s\n", what);
    return false;
}

// A file that cannot be opened leaves the stream not good and not at eof, so the result is false
// and the text is empty.
bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof();
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// The decoder accepts only PEM-wrapped RSA in its type-specific structure; `selection` asks for
// the public part alone or the whole pair. On any failure a partly filled key is freed and nullptr
// is returned.
EVP_PKEY* DecodePem(OSSL_LIB_CTX* context, const std::string& pem, int selection) {
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA",
                                                          selection, context, nullptr);
    const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
    std::size_t length = pem.size();
    const bool ok = ctx != nullptr && OSSL_DECODER_from_data(ctx, &data, &length) == 1;
    OSSL_DECODER_CTX_free(ctx);
    if (!ok) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

bool SetUpRawLibrary(RawLibrary& raw, const std::string& publicPem, const std::string& privatePem) {
    raw.context = OSSL_LIB_CTX_new();
    // Blowfish lives in OpenSSL's legacy provider, so BF-CBC cannot be fetched without loading it
    // by hand into this fresh context.
    if (raw.context == nullptr || OSSL_PROVIDER_load(raw.context, "default") == nullptr ||
        OSSL_PROVIDER_load(raw.context, "legacy") == nullptr) {
        return Fail("cannot load the default and legacy providers");
    }
    raw.blowfishCbc = EVP_CIPHER_fetch(raw.context, "BF-CBC", nullptr);
    raw.md5 = EVP_MD_fetch(raw.context, "MD5", nullptr);
    raw.sha1 = EVP_MD_fetch(raw.context, "SHA1", nullptr);
    if (raw.blowfishCbc == nullptr || raw.md5 == nullptr || raw.sha1 == nullptr) {
        return Fail("cannot fetch BF-CBC, MD5 or SHA1");
    }
    raw.publicKey = DecodePem(raw.context, publicPem, EVP_PKEY_PUBLIC_KEY);
    raw.privateKey = DecodePem(raw.context, privatePem, EVP_PKEY_KEYPAIR);
    // The bit-size check keeps the bare RSA calls on the same key size the plugin uses.
    if (raw.publicKey == nullptr || raw.privateKey == nullptr ||
        EVP_PKEY_get_bits(raw.publicKey) != kRsaKeyBits) {
        return Fail("cannot read the key pair into the bare context");
    }
    return true;
}

}  // namespace

const Environment& Env() {
    return g_env;
}

std::string MessageText(std::size_t length) {
    // Letters, digits and a few Polish letters in Windows-1250.
    static constexpr char kAlphabet[] =
        "Zamkowiec chat 0123456789 \xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF abcdefghijklmnopqrstuvwxyz";
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The size minus one leaves out the terminating NUL, so the index wraps through the
        // visible characters only; a length longer than the alphabet repeats it from the start.
        text.push_back(kAlphabet[i % (sizeof kAlphabet - 1)]);
    }
    return text;
}

bool SetUpEnvironment() {
    std::error_code ec;
    // The process id keeps concurrent runs apart. remove_all clears a leftover tree with the same
    // name, so create_directories below starts from nothing.
    g_root = std::filesystem::temp_directory_path(ec) /
             ("zk-bench-" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::remove_all(g_root, ec);
    const std::filesystem::path profile = g_root / "profile";
    const std::filesystem::path keygenProfile = g_root / "keygen-profile";
    if (!std::filesystem::create_directories(profile, ec) ||
        !std::filesystem::create_directories(keygenProfile, ec)) {
        return Fail("cannot create the temporary profile");
    }
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    // Both directory strings end in a separator, as the header promises.
    g_env.profileDirectory = profile.string() + separator;
    g_env.keygenProfileDirectory = keygenProfile.string() + separator;

    SetKeyStoreHost({});
    if (!SetKeyDirectory(g_env.profileDirectory)) {
        return Fail("the profile path is refused");
    }
    RecordSeedFiles(g_env.profileDirectory);
    if (InitSessionCache() != 0) {
        return Fail("the cryptography is not available");
    }
    const UniquePkey key = GenerateRsaKey();
    if (!key || !WriteKeyPairFiles(key.get(), PrivateKeyPath(), KeyFilePath(kOwnKeyUin))) {
        return Fail("cannot generate and write the key pair");
    }
    g_env.publicKeyPath = KeyFilePath(kOwnKeyUin);
    // Copying the own public key to both contacts' files lets a message encrypted to either
    // contact decrypt with the own private key. kContactWithoutKey deliberately gets no file.
    if (!CopyFile(g_env.publicKeyPath, KeyFilePath(kContact)) ||
        !CopyFile(g_env.publicKeyPath, KeyFilePath(kOtherContact)) ||
        !ReadText(g_env.publicKeyPath, g_env.publicPem) ||
        !ReadText(PrivateKeyPath(), g_env.privatePem)) {
        return Fail("cannot copy or read the key files");
    }
    return SetUpRawLibrary(g_env.raw, g_env.publicPem, g_env.privatePem);
}

void TearDownEnvironment() {
    FreeSessionCache();
    // The key directory is reset before the tree holding it is removed.
    SetKeyDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

}  // namespace zk::bench
