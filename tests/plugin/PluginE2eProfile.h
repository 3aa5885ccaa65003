#pragma once
// What the end-to-end tests of the real plugin share: a profile directory
// for the stand-in messenger, its command line with the plugin's folder, and
// the fingerprint of a key file.

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zk::test {

// A profile directory `name` inside `dir`: a settings file whose [Main]
// section sets "Active", followed by `moreSettings` (further sections, CR LF
// lines), and the test public key as the key file of each of `keysOf`. The
// messenger writes the address book itself.
std::string MakeProfile(const TempDir& dir, const std::string& name,
                        const std::vector<std::string>& keysOf = {}, int active = 1,
                        const std::string& moreSettings = {});

// The messenger's command line for `profile` with the plugin's folder, then `more`.
std::vector<std::string> Arguments(const std::string& profile, std::vector<std::string> more);

// The fingerprint text of the public key in a key file ("(no key)" without one).
std::string FingerprintOfFile(const std::filesystem::path& path);

}  // namespace zk::test
