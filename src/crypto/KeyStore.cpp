#include "crypto/KeyStore.h"

#include <openssl/evp.h>

#include <mutex>

#include "common/NeverDestroyed.h"
#include "crypto/CryptoLibrary.h"
#include "crypto/CryptoTexts.h"
#include "crypto/KeyFiles.h"
#include "platform/FileSystem.h"

namespace zk {
namespace {

constexpr char kPublicKeyFile[] = "pub.pem";
constexpr char kPrivateKeyFile[] = "private.pem";
constexpr std::array<const char*, 3> kSeedFileNames = {"smseab.dat", "config.dat", "msgarch.dat"};

// The key directory of the longest accepted profile ("keys" and a separator
// after it) holds the longest key path and every temporary file of a key, all
// within the path length that Windows' file functions take.
static_assert(kMaxProfileDirectoryLength + 5 + sizeof "-2147483648.pem" - 1 <= kMaxPathLength);
static_assert(kMaxProfileDirectoryLength + 5 + kTemporaryNameLength <= kMaxPathLength);

struct KeyStoreState {
    std::mutex mutex;
    KeyStoreHost host;
    std::string keyDirectory;
    std::array<std::string, 3> seedFiles;
};

KeyStoreState& State() {
    static NeverDestroyed<KeyStoreState> state;
    return state.get();
}

// The profile directory as the host reports it ends in a path separator: a
// backslash on Windows, '/' on the Linux testbed. The key directory ends in
// the same separator ("%skeys\" on Windows). A path without one gets the
// platform's separator in between rather than a "...profilekeys" sibling.
// Empty for a path that is empty or too long for the 256-byte key paths.
std::string ProfilePrefix(const std::string& profileDirectory) {
    if (profileDirectory.empty() || profileDirectory.size() > kMaxProfileDirectoryLength) {
        return {};
    }
    const char last = profileDirectory.back();
    if (last == '\\' || last == '/') {
        return profileDirectory;
    }
    if (profileDirectory.size() + 1 > kMaxProfileDirectoryLength) {
        return {};
    }
    return profileDirectory + kPathSeparator;
}

}  // namespace

void SetKeyStoreHost(const KeyStoreHost& host) {
    KeyStoreState& state = State();
    std::lock_guard lock(state.mutex);
    state.host = host;
}

std::string KeyDirectoryFor(const std::string& profileDirectory) {
    const std::string prefix = ProfilePrefix(profileDirectory);
    return prefix.empty() ? std::string() : prefix + "keys" + prefix.back();
}

void CreateKeyDirectory(const std::string& keyDirectory) {
    if (!keyDirectory.empty()) {
        // An existing directory is fine; a failure shows later as missing keys.
        (void)CreateDirectoryIfMissing(keyDirectory.substr(0, keyDirectory.size() - 1));
    }
}

void InstallKeyDirectory(const std::string& keyDirectory) {
    KeyStoreState& state = State();
    std::lock_guard lock(state.mutex);
    state.keyDirectory = keyDirectory;
}

bool SetKeyDirectory(const std::string& profileDirectory) {
    const std::string keyDirectory = KeyDirectoryFor(profileDirectory);
    CreateKeyDirectory(keyDirectory);
    InstallKeyDirectory(keyDirectory);
    return !keyDirectory.empty();
}

std::string KeyDirectory() {
    KeyStoreState& state = State();
    std::lock_guard lock(state.mutex);
    return state.keyDirectory;
}

void RecordSeedFiles(const std::string& profileDirectory) {
    const std::string prefix = ProfilePrefix(profileDirectory);
    std::array<std::string, 3> seeds;
    if (!prefix.empty()) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            seeds[i] = prefix + kSeedFileNames[i];
        }
    }
    KeyStoreState& state = State();
    std::lock_guard lock(state.mutex);
    state.seedFiles = seeds;
}

std::array<std::string, 3> SeedFiles() {
    KeyStoreState& state = State();
    std::lock_guard lock(state.mutex);
    return state.seedFiles;
}

std::string KeyFileName(std::uint32_t uin) {
    if (uin == kOwnKeyUin) {
        return kPublicKeyFile;
    }
    // Numbers are written in signed decimal, as the messenger's files do.
    return std::to_string(static_cast<std::int32_t>(uin)) + ".pem";
}

std::string KeyFilePath(std::uint32_t uin) {
    const std::string directory = KeyDirectory();
    return directory.empty() ? std::string() : directory + KeyFileName(uin);
}

std::string PrivateKeyPath() {
    const std::string directory = KeyDirectory();
    return directory.empty() ? std::string() : directory + kPrivateKeyFile;
}

namespace {

struct OwnKeyContext {
    KeyStoreHost host;
    std::string directory;
    std::string addressBook;
};

OwnKeyContext CurrentOwnKeyContext() {
    KeyStoreState& state = State();
    std::lock_guard lock(state.mutex);
    return {state.host, state.keyDirectory, state.seedFiles[0]};
}

// A notice when a notification plugin can show one; otherwise a message box.
void Tell(const KeyStoreHost& host, const char* notice, const char* boxText) {
    const bool notified = host.notify != nullptr && host.notify(notice);
    if (!notified && host.messageBox != nullptr) {
        host.messageBox(boxText);
    }
}

enum class GenerationResult { kWritten, kNoKey, kNotWritten };

GenerationResult Generate(const OwnKeyContext& context) {
    // The keys are generated once the user has closed the box.
    Tell(context.host, texts::kKeyGenerationNotice, texts::kKeyGenerationMessage);
    if (!context.addressBook.empty()) {
        MixFileStatusIntoRandomPool(context.addressBook);
    }
    const UniquePkey key = GenerateRsaKey();
    if (!key) {
        return GenerationResult::kNoKey;
    }
    return WriteKeyPairFiles(key.get(), context.directory + kPrivateKeyFile,
                             context.directory + kPublicKeyFile)
               ? GenerationResult::kWritten
               : GenerationResult::kNotWritten;
}

// Makes pub.pem hold the public half of private.pem, deriving it from the
// private key where it does not (missing, unreadable, another key's): the
// private key is the one that decrypts, and it is never given up for pub.pem.
// False only when pub.pem needed writing and could not be written. An
// unreadable private.pem is left as it is: it may be a good key that cannot
// be read just now, and the decryption tells the user.
bool MatchPublicKeyFile(const std::string& directory) {
    const UniquePkey privateKey = LoadPrivateKey(directory + kPrivateKeyFile);
    if (!privateKey) {
        return true;
    }
    const std::string publicPath = directory + kPublicKeyFile;
    const UniquePkey publicKey = LoadPublicKey(publicPath);
    if (publicKey && EVP_PKEY_eq(publicKey.get(), privateKey.get()) == 1) {
        return true;
    }
    return WritePublicKeyFile(privateKey.get(), publicPath);
}

}  // namespace

void EnsureOwnKeyPair() {
    const OwnKeyContext context = CurrentOwnKeyContext();
    EnsureOwnKeyPairIn(context.directory, context.addressBook);
}

void EnsureOwnKeyPairIn(const std::string& keyDirectory, const std::string& addressBookSeed) {
    OwnKeyContext context = CurrentOwnKeyContext();
    context.directory = keyDirectory;
    context.addressBook = addressBookSeed;
    if (context.directory.empty()) {
        return;
    }
    // Without private.pem a new pair replaces whatever pub.pem there is.
    // Then, and at every load, pub.pem is checked against private.pem: a
    // failure or crash while a pair was written, or a pub.pem replaced by
    // hand, is mended here.
    bool written = true;
    if (!PathExists(context.directory + kPrivateKeyFile)) {
        written = Generate(context) != GenerationResult::kNotWritten;
    }
    if (PathExists(context.directory + kPrivateKeyFile)) {
        written = MatchPublicKeyFile(context.directory);
    }
    // Once per profile switch at most, where the generation was announced.
    if (!written) {
        Tell(context.host, texts::kCannotWriteKeys, texts::kCannotWriteKeys);
    }
}

bool GenerateOwnKeyPair() {
    const OwnKeyContext context = CurrentOwnKeyContext();
    return !context.directory.empty() && Generate(context) == GenerationResult::kWritten;
}

std::string PublicKeyMessageText(std::string_view fileBytes) {
    // As a text-mode reader sees the file: a line ends at LF, and a CR right
    // before the LF belongs to the line end. The last line gets its LF too.
    std::string text;
    text.reserve(fileBytes.size() + 1);
    while (!fileBytes.empty()) {
        std::size_t end = fileBytes.find('\n');
        std::string_view line = fileBytes.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        text.append(line);
        text.push_back('\n');
        fileBytes.remove_prefix(end == std::string_view::npos ? fileBytes.size() : end + 1);
    }
    return text;
}

PublicKeyMessageResult ReadPublicKeyMessage(const std::string& path, std::string& text) {
    std::string bytes;
    switch (ReadFileBounded(path, kMaxKeyFileSize, bytes)) {
        case FileReadResult::kOk:
            break;
        case FileReadResult::kTooLarge:
            return PublicKeyMessageResult::kUnusable;
        case FileReadResult::kCannotOpen:
        case FileReadResult::kReadError:
            return PublicKeyMessageResult::kCannotOpen;
    }
    text = PublicKeyMessageText(bytes);
    // A NUL would end the message inside the packet; a longer text would not
    // fit the messenger's 2000-character limit.
    if (text.size() > kMaxPublicKeyMessageLength || text.find('\0') != std::string::npos) {
        text.clear();
        return PublicKeyMessageResult::kUnusable;
    }
    return PublicKeyMessageResult::kOk;
}

PublicKeyMessageResult ReadOwnPublicKeyMessage(std::string& text) {
    const std::string directory = KeyDirectory();
    const PublicKeyMessageResult read =
        directory.empty() ? PublicKeyMessageResult::kCannotOpen
                          : ReadPublicKeyMessage(directory + kPublicKeyFile, text);
    return read;
}

}  // namespace zk
