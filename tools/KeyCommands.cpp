// zamkowiec-tool commands for keys and messages. They run the plugin's own
// code on explicit key files, so what they write and read is byte for byte
// what the plugin writes and reads:
//   keygen DIR [--force]            DIR/private.pem and DIR/pub.pem
//   fingerprint KEYFILE             the fingerprint text of the first public key
//   encrypt KEYFILE                 stdin (at most 1356 bytes) to an encrypted text
//   decrypt PRIVATEKEYFILE          an encrypted text on stdin to the message bytes
//   public-key-message PUBKEYFILE   the text the plugin sends as the user's key

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "BinaryStdio.h"
#include "Commands.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageFormat.h"
#include "platform/FileSystem.h"

namespace zk::tool {
namespace {

// Reads stdin, at most `limit` bytes. False when there is more.
bool ReadStdin(std::size_t limit, std::string& out) {
    // Reads 4096-byte chunks and checks each one against the room left before appending it, so out
    // never grows past limit. A short read ends the input. With limit 1356, an input of exactly
    // 1356 bytes returns true and one of 1357 bytes returns false. A 4096-byte input loops once
    // more and stops on a read of 0.
    out.clear();
    std::array<char, 4096> chunk{};
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
        if (n > limit - out.size()) {
            return false;
        }
        out.append(chunk.data(), n);
        if (n < chunk.size()) {
            return true;
        }
    }
}

// Flushes so that a late write failure, such as a closed pipe, still gives exit code 1.
int Finish() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return Fail(1, "cannot write to standard output");
    }
    return 0;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Blank or empty input gives an empty view. Otherwise a last non-blank character surely
    // exists, so the length cannot underflow.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

// "--force" may appear anywhere. The first non-empty other argument becomes DIR, and any further
// or empty argument is a usage error.
int RunKeygen(Args args) {
    std::string dir;
    bool force = false;
    for (const char* arg : args) {
        const std::string_view a = arg;
        if (a == "--force") {
            force = true;
        } else if (dir.empty() && !a.empty()) {
            dir = arg;
        } else {
            return Fail(2, "usage: zamkowiec-tool keygen DIR [--force]");
        }
    }
    if (dir.empty()) {
        return Fail(2, "usage: zamkowiec-tool keygen DIR [--force]");
    }
    // Adds a separator so the file names join onto DIR. Either slash counts as one already
    // present.
    if (dir.back() != '/' && dir.back() != '\\') {
        dir += '/';
    }
    const std::string privatePath = dir + "private.pem";
    const std::string publicPath = dir + "pub.pem";
    // If either file exists the command refuses, so a half pair is not overwritten silently.
    if (!force && (PathExists(privatePath) || PathExists(publicPath))) {
        return Fail(1, dir + " already holds a key pair (--force replaces it)");
    }
    (void)CreateDirectoryIfMissing(dir.substr(0, dir.size() - 1));
    const UniquePkey key = GenerateRsaKey();
    if (!key) {
        return Fail(1, "cannot generate an RSA key");
    }
    if (!WriteKeyPairFiles(key.get(), privatePath, publicPath)) {
        return Fail(1, "cannot write " + privatePath + " and " + publicPath);
    }
    return 0;
}

int RunFingerprint(Args args) {
    if (args.size() != 1) {
        return Fail(2, "usage: zamkowiec-tool fingerprint KEYFILE");
    }
    UseBinaryStdio();
    const std::string path = args[0];
    const UniquePkey key = LoadPublicKey(path);
    // Only an empty fingerprint text is treated as failure here.
    const std::string text = FingerprintOfKey(key.get());
    if (text.empty()) {
        return Fail(1, path + " holds no readable RSA PUBLIC KEY block");
    }
    (void)std::printf("%s\n", text.c_str());
    return Finish();
}

int RunEncrypt(Args args) {
    if (args.size() != 1) {
        return Fail(2, "usage: zamkowiec-tool encrypt KEYFILE < message");
    }
    UseBinaryStdio();
    const std::string path = args[0];
    std::string message;
    // The length is checked before any key is loaded. An overlong message is exit code 2, like a
    // usage error.
    if (!ReadStdin(kMaxChatMessageLength, message)) {
        return Fail(
            2, "the message is longer than " + std::to_string(kMaxChatMessageLength) + " bytes");
    }
    const UniquePkey key = LoadPublicKey(path);
    if (!key) {
        return Fail(1, path + " holds no readable RSA PUBLIC KEY block");
    }
    if (!IsMessageKey(key.get())) {
        return Fail(1, path + " holds no 1024-bit RSA key, the only size messages carry");
    }
    SessionKey sessionKey;
    std::vector<char> out(EncryptedTextLength(message.size()));
    // Each run draws a fresh session key. A failure of RandomBytes yields -1 and is reported the
    // same way as a failed encryption.
    const int n =
        RandomBytes(sessionKey) ? EncryptWithSessionKey(key.get(), sessionKey, message, out) : -1;
    if (n < 0) {
        return Fail(1, "encryption failed");
    }
    (void)std::fwrite(out.data(), 1, static_cast<std::size_t>(n), stdout);
    (void)std::fputc('\n', stdout);
    return Finish();
}

int RunDecrypt(Args args) {
    if (args.size() != 1) {
        return Fail(2, "usage: zamkowiec-tool decrypt PRIVATEKEYFILE < text");
    }
    UseBinaryStdio();
    const std::string path = args[0];
    const UniquePkey key = LoadPrivateKey(path);
    if (!key) {
        return Fail(1, path + " holds no readable RSA private key");
    }
    if (!IsMessageKey(key.get())) {
        return Fail(1, path + " holds no 1024-bit RSA key, the only size messages carry");
    }
    // An encrypted text decodes into the cipher's working buffer: anything
    // much longer cannot be one.
    std::string input;
    std::vector<char> message(kCipherBufferSize);
    // Input over twice the buffer size also yields -1. It then gets the same "not a message" error
    // as an undecodable text.
    const int n = ReadStdin(2 * kCipherBufferSize, input)
                      ? DecryptWithPrivateKey(key.get(), Trim(input), message)
                      : -1;
    if (n < 0) {
        return Fail(1, "the text is not a message to the key in " + path);
    }
    (void)std::fwrite(message.data(), 1, static_cast<std::size_t>(n), stdout);
    return Finish();
}

int RunPublicKeyMessage(Args args) {
    if (args.size() != 1) {
        return Fail(2, "usage: zamkowiec-tool public-key-message PUBKEYFILE");
    }
    UseBinaryStdio();
    const std::string path = args[0];
    std::string text;
    switch (ReadPublicKeyMessage(path, text)) {
        case PublicKeyMessageResult::kOk:
            break;
        case PublicKeyMessageResult::kCannotOpen:
            return Fail(1, "cannot open " + path);
        case PublicKeyMessageResult::kUnusable:
            return Fail(1, path + " is too long for a message or holds a NUL byte");
    }
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    return Finish();
}

}  // namespace zk::tool
