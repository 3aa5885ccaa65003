/*
 * Builds what the end-to-end plugin tests need: a profile directory with a settings file and
 * per-contact public key files, the messenger's command line for it, and the fingerprint of a key
 * file on disk.
 */
#include "PluginE2eProfile.h"

#include "PluginStateFixture.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "support/Files.h"

namespace zk::test {

namespace fs = std::filesystem;

std::string MakeProfile(const TempDir& dir, const std::string& name,
                        const std::vector<std::string>& keysOf, int active,
                        const std::string& moreSettings) {
    const fs::path profile = dir.path() / name;
    fs::create_directories(profile / "keys");
    // The [Main] section ends with its Active line, so moreSettings must start on a new line and
    // use CR LF to match.
    WriteFileBytes((profile / "Zamkowiec.cfg").string(),
                   "[Main]\r\nActive = " + std::to_string(active) + "\r\n" + moreSettings);
    for (const std::string& number : keysOf) {
        // Every contact gets the same test public key, so all their key files share one
        // fingerprint.
        WriteFileBytes((profile / "keys" / (number + ".pem")).string(), TestPublicKeyPem());
    }
    return profile.string();
}

std::vector<std::string> Arguments(const std::string& profile, std::vector<std::string> more) {
    // The profile and plugin folder always come first, so later arguments cannot displace them.
    std::vector<std::string> arguments = {"--profile", profile, "--plugins", ZK_PLUGIN_FOLDER};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::string FingerprintOfFile(const fs::path& path) {
    const UniquePkey key = ParsePublicKeyPem(ReadFileBytes(path.string()));
    // A file that does not parse as a public key yields the text "(no key)" rather than an error.
    return key ? FingerprintOfKey(key.get()) : std::string("(no key)");
}

}  // namespace zk::test
