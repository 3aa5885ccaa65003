#include "crypto/Fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"

namespace zk {

std::string FingerprintOfKey(EVP_PKEY* key) {
    const CryptoLibrary* library = GetCryptoLibrary();
    std::vector<std::uint8_t> der;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (library == nullptr || !EncodePublicKeyDer(key, der) ||
        EVP_Digest(der.data(), der.size(), digest.data(), &digestLength, library->md5, nullptr) !=
            1 ||
        digestLength != 16) {
        return {};
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(kFingerprintLength);
    for (unsigned int i = 0; i < digestLength; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
        text.push_back(' ');
    }
    return text;
}

int ComputeFingerprint(std::span<char> out, std::uint32_t uin) {
    return ComputeFingerprintOfFile(out, KeyFilePath(uin));
}

int ComputeFingerprintOfFile(std::span<char> out, const std::string& path) {
    if (out.size() < kFingerprintBufferSize) {
        return -1;
    }
    if (path.empty()) {
        return -1;
    }
    // Only a key the messages can carry has a fingerprint here: the record's
    // fingerprint is what the padlock, the menu and the input limit take for
    // "encrypted", and a key of another size would leave every message in
    // clear.
    const UniquePkey key = LoadPublicKey(path);
    if (!IsMessageKey(key.get())) {
        return -1;
    }
    const std::string text = FingerprintOfKey(key.get());
    if (text.size() != kFingerprintLength) {
        return -1;
    }
    std::copy(text.begin(), text.end(), out.begin());
    out[kFingerprintLength] = '\0';
    return 16;
}

}  // namespace zk
