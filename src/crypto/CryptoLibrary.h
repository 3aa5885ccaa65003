#pragma once
// The plugin's own OpenSSL library context and the few things fetched from it
// once: Blowfish-CBC (legacy provider) and MD5 (default provider). All of the
// plugin's cryptography runs in this context, so it neither depends on nor
// changes the OpenSSL configuration of the process that hosts it.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zk {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
// An owned reference to a key. Keys are reference counted; a copy for use
// outside a lock is taken with SharePkey.
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// A new reference to `key` (null for null).
UniquePkey SharePkey(EVP_PKEY* key);

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const;
};
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Keeps the failures of the work in its scope (reading foreign or damaged
// keys and texts) out of the thread's OpenSSL error queue.
class ErrorMark {
  public:
    ErrorMark();
    ~ErrorMark();
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

struct CryptoLibrary {
    OSSL_LIB_CTX* context = nullptr;
    EVP_CIPHER* blowfishCbc = nullptr;
    EVP_MD* md5 = nullptr;
};

// Initialises libcrypto without registering its clean-up at exit: the
// plugin's start calls it before any other libcrypto call. libcrypto's state
// then stays until the process ends, as the plugin's own objects do (a thread
// killed at process exit may hold one of its locks, and a messenger thread may
// still be inside a hook). Returns false when libcrypto cannot start.
bool InitCryptoLibrary();

// The library context, created at first use and kept for the life of the
// process. Null when a provider or an algorithm is not available; every
// operation then fails in its defined way (no key, -1, pass-through).
const CryptoLibrary* GetCryptoLibrary();

// Fills `out` from the context's random generator. False on failure.
bool RandomBytes(std::span<std::uint8_t> out);

// Mixes the status record of a file (its name, whether it exists, its type,
// size and modification time) into the random generator, crediting no entropy.
// The file's contents are never read; a missing file is mixed in as missing.
void MixFileStatusIntoRandomPool(const std::string& path);

}  // namespace zk
