#pragma once
// What every cryptography benchmark shares: one key pair, set up once per run.
//
// - A profile in a temporary directory with the key files as the plugin keeps
//   them: pub.pem and private.pem (the user's own pair), and the same public
//   key stored as the key file of a contact, so that a message encrypted to the
//   contact decrypts with the user's own private key (a conversation with
//   oneself: one key for every part).
// - A separate OpenSSL library context of the same kind as the plugin's own (a
//   new context with the default and the legacy providers loaded by hand),
//   with Blowfish-CBC, MD5 and SHA-1 fetched once, and the same key read into
//   it from the same PEM texts. The bare OpenSSL calls that the message cipher
//   is made of are measured in this context, so they share no state with the
//   code under measurement.

#include <openssl/types.h>

#include <cstdint>
#include <string>

namespace zk::bench {

// Numbers of the contacts in the benchmark profile.
inline constexpr std::uint32_t kContact = 4242;            // key file: the user's own public key
inline constexpr std::uint32_t kOtherContact = 4343;       // the same key file, a second entry
inline constexpr std::uint32_t kContactWithoutKey = 4444;  // no key file

struct RawLibrary {
    OSSL_LIB_CTX* context = nullptr;
    EVP_CIPHER* blowfishCbc = nullptr;
    EVP_MD* md5 = nullptr;
    EVP_MD* sha1 = nullptr;
    EVP_PKEY* publicKey = nullptr;   // from pub.pem
    EVP_PKEY* privateKey = nullptr;  // from private.pem
};

struct Environment {
    std::string profileDirectory;        // ends in a separator
    std::string keygenProfileDirectory;  // a second profile for the key pair generation
    std::string publicKeyPath;           // pub.pem
    std::string publicPem;               // its text (CR LF)
    std::string privatePem;
    RawLibrary raw;
};

// Builds the environment (generates the key pair, writes the key files, selects
// the profile, starts the session cache). Returns false, with a message on
// stderr, when anything fails.
bool SetUpEnvironment();
// Removes the temporary profile.
void TearDownEnvironment();

const Environment& Env();

// A message of `length` bytes: printable Windows-1250 text.
std::string MessageText(std::size_t length);

}  // namespace zk::bench
