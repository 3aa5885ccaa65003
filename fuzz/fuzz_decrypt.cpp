// The message decryption on arbitrary input, with a key pair generated at
// start-up into a profile of its own. The first byte picks how the rest is
// used:
//   0  as a received text, from the user (1), a contact with a cached session
//      (555) or a number without a key (777)
//   1  as raw bytes, Base64-encoded into a text first, so that arbitrary
//      RSA blocks and cipher bytes reach the decryption
//   2  as an inner block (random bytes, check value, message, padding),
//      Blowfish-encrypted under the contact's cached session key without
//      padding, so that arbitrary padding and check values reach the parser
//   3  as a text for the session-key decryption of the tool
// Every result must stay within the buffer and have its defined form.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/Base64.h"
#include "crypto/CryptoLibrary.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "platform/FileSystem.h"

namespace {

constexpr std::uint32_t kCached = 555;
constexpr std::uint32_t kUnknown = 777;
constexpr std::string_view kPrefix = "M:";
constexpr std::size_t kOut = 4000;

zk::SessionKey g_sessionKey;
std::array<std::uint8_t, zk::kRsaBlockSize> g_rsaBlock;  // g_sessionKey, wrapped for our key
std::filesystem::path g_profile;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void RemoveProfile() {
    std::error_code ec;
    std::filesystem::remove_all(g_profile, ec);
}

void DecryptAndCheck(std::string_view text, std::uint32_t uin) {
    std::vector<char> out(kOut);
    const int n = zk::DecryptMessage(text, out, uin);
    Check(n >= 0 && static_cast<std::size_t>(n) <= out.size());
    const bool passed =
        static_cast<std::size_t>(n) == std::min(kOut, kPrefix.size() + text.size()) &&
        std::string_view(out.data(), std::min<std::size_t>(2, out.size())) == kPrefix;
    const bool decrypted = n >= 1 && out[static_cast<std::size_t>(n) - 1] == '\0';
    Check(passed || decrypted);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::random_device rd;
    g_profile = std::filesystem::temp_directory_path() /
                ("zk-fuzz-decrypt-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(g_profile);
    std::atexit(RemoveProfile);
    const std::string profile = g_profile.string() + "/";
    Check(zk::InitSessionCache() == 0);
    Check(zk::SetKeyDirectory(profile));
    const zk::UniquePkey own = zk::GenerateRsaKey();
    std::string pem;
    // The contact's key is ours as well: only the session cache tells them apart.
    Check(own && zk::WriteKeyPairFiles(own.get(), zk::PrivateKeyPath(), zk::KeyFilePath(1)) &&
          zk::EncodePublicKeyPem(own.get(), pem) &&
          zk::WriteFileAtomically(zk::KeyFilePath(kCached), pem, zk::FileAccess::kNormal));

    // The contact's first message gives it a session under a known key.
    g_sessionKey.fill(0x42);
    std::vector<char> text(zk::EncryptedTextLength(5));
    const int n = zk::EncryptWithSessionKey(own.get(), g_sessionKey, "hello", text);
    Check(n > 0);
    std::vector<char> out(kOut);
    Check(zk::DecryptMessage(std::string_view(text.data(), static_cast<std::size_t>(n)), out,
                             kCached) == 6);
    Check(zk::WrapSessionKey(own.get(), g_sessionKey, g_rsaBlock));
    zk::SetPassThroughPrefix(kPrefix);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t mode = data[0] & 3;
    const std::uint32_t uin = data[1] % 3 == 0 ? 1 : data[1] % 3 == 1 ? kCached : kUnknown;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (mode) {
        case 0:
            DecryptAndCheck(rest, uin);
            break;
        case 1: {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
            std::string text(zk::Base64EncodedLength(rest.size()), '\0');
            zk::Base64Encode(std::span(bytes, rest.size()), text);
            DecryptAndCheck(text, uin);
            break;
        }
        case 2: {
            // The cached key, and the RSA block too, open whatever inner
            // block the input holds.
            const std::size_t length = std::min<std::size_t>(rest.size() / 8 * 8, 6000);
            if (length == 0) {
                return 0;
            }
            std::vector<std::uint8_t> message(zk::kRsaBlockSize + length);
            std::memcpy(message.data(), g_rsaBlock.data(), g_rsaBlock.size());
            const zk::CryptoLibrary* library = zk::GetCryptoLibrary();
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            const std::array<std::uint8_t, 8> iv{};
            int outLength = 0;
            Check(EVP_EncryptInit_ex2(ctx, library->blowfishCbc, g_sessionKey.data(), iv.data(),
                                      nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, message.data() + 128, &outLength,
                                    reinterpret_cast<const std::uint8_t*>(rest.data()),
                                    static_cast<int>(length)) == 1);
            EVP_CIPHER_CTX_free(ctx);
            std::string text(zk::Base64EncodedLength(message.size()), '\0');
            zk::Base64Encode(message, text);
            DecryptAndCheck(text, kCached);
            break;
        }
        case 3: {
            std::vector<char> out(kOut);
            const int n = zk::DecryptWithSessionKey(g_sessionKey, rest, out);
            Check(n >= -1 && n <= static_cast<int>(out.size()));
            break;
        }
    }
    return 0;
}
