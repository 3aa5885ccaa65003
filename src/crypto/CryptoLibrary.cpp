#include "crypto/CryptoLibrary.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace zk {
namespace {

CryptoLibrary* CreateCryptoLibrary() {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) {
        return nullptr;
    }
    // A new context reads no configuration file; both providers are loaded by
    // hand. Blowfish exists only in the legacy provider.
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(context, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
    EVP_CIPHER* blowfish =
        (base && legacy) ? EVP_CIPHER_fetch(context, "BF-CBC", nullptr) : nullptr;
    EVP_MD* md5 = base ? EVP_MD_fetch(context, "MD5", nullptr) : nullptr;
    if (blowfish == nullptr || md5 == nullptr || EVP_CIPHER_get_key_length(blowfish) != 16 ||
        EVP_CIPHER_get_block_size(blowfish) != 8) {
        EVP_CIPHER_free(blowfish);
        EVP_MD_free(md5);
        if (legacy != nullptr) {
            OSSL_PROVIDER_unload(legacy);
        }
        if (base != nullptr) {
            OSSL_PROVIDER_unload(base);
        }
        OSSL_LIB_CTX_free(context);
        return nullptr;
    }
    // Never freed: keys held by the session cache and by other threads refer to
    // this context until the process (or the plugin's module) goes away, and
    // static destruction order gives no safe moment to free it earlier.
    return new CryptoLibrary{context, blowfish, md5};
}

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

void PkeyCtxDeleter::operator()(EVP_PKEY_CTX* ctx) const {
    EVP_PKEY_CTX_free(ctx);
}

ErrorMark::ErrorMark() {
    ERR_set_mark();
}

ErrorMark::~ErrorMark() {
    ERR_pop_to_mark();
}

UniquePkey SharePkey(EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_up_ref(key) != 1) {
        return nullptr;
    }
    return UniquePkey(key);
}

bool InitCryptoLibrary() {
    // The first call that is not OPENSSL_INIT_BASE_ONLY decides whether
    // libcrypto registers OPENSSL_cleanup with atexit.
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

const CryptoLibrary* GetCryptoLibrary() {
    static const CryptoLibrary* const library = CreateCryptoLibrary();
    return library;
}

bool RandomBytes(std::span<std::uint8_t> out) {
    const CryptoLibrary* library = GetCryptoLibrary();
    return library != nullptr && RAND_bytes_ex(library->context, out.data(), out.size(), 0) == 1;
}

void MixFileStatusIntoRandomPool(const std::string& path) {
    const CryptoLibrary* library = GetCryptoLibrary();
    if (library == nullptr) {
        return;
    }
    // The status record: what stat() tells about the file, gathered portably.
    // OpenSSL 3 no longer mixes a file's status when asked to load a file, and
    // a byte count of 0 no longer means "the status record only", so the
    // record is handed to the generator as additional input of a reseed, which
    // credits it with no entropy (the reseed itself draws fresh entropy from
    // the system as usual).
    std::string record = path;
    record.push_back('\0');
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const auto type = static_cast<long long>(status.type());
    const auto permissions = static_cast<long long>(status.permissions());
    long long size = -1;
    long long modified = 0;
    if (!ec && std::filesystem::is_regular_file(status)) {
        const auto fileSize = std::filesystem::file_size(path, ec);
        size = ec ? -1 : static_cast<long long>(fileSize);
        const auto time = std::filesystem::last_write_time(path, ec);
        modified = ec ? 0 : static_cast<long long>(time.time_since_epoch().count());
    }
    const long long now =
        static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (const long long value : {type, permissions, size, modified, now}) {
        for (int shift = 0; shift < 64; shift += 8) {
            record.push_back(
                static_cast<char>((static_cast<unsigned long long>(value) >> shift) & 0xFFu));
        }
    }
    EVP_RAND_CTX* primary = RAND_get0_primary(library->context);
    if (primary != nullptr) {
        EVP_RAND_reseed(primary, 0, nullptr, 0,
                        reinterpret_cast<const unsigned char*>(record.data()), record.size());
    }
}

}  // namespace zk
