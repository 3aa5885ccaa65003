#pragma once
// Key fingerprints: the MD5 digest of the DER encoding of a PKCS#1
// RSAPublicKey, as 16 groups of two lower-case hexadecimal digits each
// followed by a blank ("%02x "): 48 characters. Taken over the key, not the
// file, so line ends, line lengths and text around the PEM block do not
// change it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "crypto/CryptoLibrary.h"

namespace zk {

inline constexpr std::size_t kFingerprintLength = 48;
// The buffer ComputeFingerprint needs: the text and its terminator.
inline constexpr std::size_t kFingerprintBufferSize = kFingerprintLength + 1;

// Writes the fingerprint text of the public key file that KeyFilePath names
// for `uin` (1: the user's own pub.pem), with a terminator, into `out`.
// Returns 16, the number of digest bytes; or -1, leaving `out` unchanged, when
// the file cannot be read, holds no readable "RSA PUBLIC KEY" block, or `out`
// holds fewer than 49 bytes, or the key is not a 1024-bit RSA key (the only size
// the messages can carry: a key of another size never counts as held).
int ComputeFingerprint(std::span<char> out, std::uint32_t uin);
// The same for the key file at `path` (empty: -1).
int ComputeFingerprintOfFile(std::span<char> out, const std::string& path);

// The fingerprint text of a key, or empty when it cannot be encoded.
std::string FingerprintOfKey(EVP_PKEY* key);

}  // namespace zk
