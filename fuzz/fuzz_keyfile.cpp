// Key-file reading on arbitrary file contents: the public and private key
// readers, the fingerprint of whatever key they find, and the public-key
// message text made of the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const zk::UniquePkey publicKey = zk::ParsePublicKeyPem(text);
    if (publicKey) {
        Check(zk::FingerprintOfKey(publicKey.get()).size() == zk::kFingerprintLength);
        (void)zk::IsMessageKey(publicKey.get());
    }
    const zk::UniquePkey privateKey = zk::ParsePrivateKeyPem(text);
    if (privateKey) {
        Check(zk::FingerprintOfKey(privateKey.get()).size() == zk::kFingerprintLength);
        (void)zk::IsMessageKey(privateKey.get());
    }

    // The message text: the file's lines, each ending in one LF; a line end of
    // the file (CR LF or LF) is dropped, any other CR stays, as a text-mode
    // reader sees it.
    const std::string message = zk::PublicKeyMessageText(text);
    std::size_t lineEnds = 0;
    std::size_t crLf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lineEnds;
            crLf += (i > 0 && text[i - 1] == '\r') ? 1 : 0;
        }
    }
    const bool lastLineOpen = !text.empty() && text.back() != '\n';
    Check(message.empty() == text.empty());
    Check(message.empty() || message.back() == '\n');
    Check(static_cast<std::size_t>(std::count(message.begin(), message.end(), '\n')) ==
          lineEnds + (lastLineOpen ? 1 : 0));
    Check(message.size() == text.size() - crLf + (lastLineOpen ? 1 : 0));
    return 0;
}
