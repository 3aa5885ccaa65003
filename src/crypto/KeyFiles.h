#pragma once
// RSA key files: PEM text of PKCS#1 keys, "RSA PUBLIC KEY" (RSAPublicKey) and
// unencrypted "RSA PRIVATE KEY" (RSAPrivateKey). Files are written in binary
// with CR LF line ends on every platform; readers accept CR LF and LF and
// ignore any text before the first block of the kind they need (a contact's
// key file is the whole message in which the key arrived).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/CryptoLibrary.h"

namespace zk {

// The message format carries exactly one 128-byte RSA block, so every key that
// encrypts or decrypts messages has a 1024-bit modulus.
inline constexpr int kRsaKeyBits = 1024;
inline constexpr std::size_t kRsaBlockSize = kRsaKeyBits / 8;
inline constexpr unsigned kRsaPublicExponent = 65537;

// Key files are small (a key file of a contact is at most one chat message); a
// larger file is not read and counts as holding no key.
inline constexpr std::size_t kMaxKeyFileSize = std::size_t{64} * 1024;

enum class FileReadResult {
    kOk,
    kCannotOpen,
    kTooLarge,  // more than the limit given; nothing is returned
    kReadError,
};

// Reads a whole file in binary, at most `maxBytes` bytes.
FileReadResult ReadFileBounded(const std::string& path, std::size_t maxBytes, std::string& out);

// The key of the first "RSA PUBLIC KEY" block in `text`, or null.
UniquePkey ParsePublicKeyPem(std::string_view text);
// The key of the first private key block in `text`: "RSA PRIVATE KEY" (as the
// plugin writes it) or an unencrypted PKCS#8 "PRIVATE KEY" holding an RSA key.
// Encrypted keys are not read: nothing ever asks for a pass phrase.
UniquePkey ParsePrivateKeyPem(std::string_view text);

// The same, read from a file. Null when the file cannot be read or holds no
// readable block. Reading never changes the file.
UniquePkey LoadPublicKey(const std::string& path);
UniquePkey LoadPrivateKey(const std::string& path);

// True for an RSA key with a 1024-bit modulus, the only size the message
// format can carry.
bool IsMessageKey(EVP_PKEY* key);

// A new 1024-bit RSA key with public exponent 65537, or null.
UniquePkey GenerateRsaKey();

// PEM texts with CR LF line ends, as written to the key files.
bool EncodePublicKeyPem(EVP_PKEY* key, std::string& pem);
// The private key text is a secret: the caller should clear it after use.
bool EncodePrivateKeyPem(EVP_PKEY* key, std::string& pem);
// The DER encoding of the PKCS#1 RSAPublicKey (modulus, public exponent).
bool EncodePublicKeyDer(EVP_PKEY* key, std::vector<std::uint8_t>& der);

// Writes the key pair so that a failure leaves no half pair: both files are
// written to temporary files (readable by their owner only) before private.pem
// and then pub.pem are renamed into place. A failure before the renames
// leaves both files as they were; one between them leaves the new private.pem
// beside the old pub.pem, which the key store mends from private.pem at its
// next load. False when either file could not be written.
bool WriteKeyPairFiles(EVP_PKEY* key, const std::string& privatePath,
                       const std::string& publicPath);

// Writes the public half of `key` to the public key file, through a temporary
// file. False when it could not be written.
bool WritePublicKeyFile(EVP_PKEY* key, const std::string& publicPath);

}  // namespace zk
