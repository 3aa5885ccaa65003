#pragma once
// Shared fixtures of the crypto tests: key pairs generated once per test run
// (RSA generation is slow under the sanitizers) and a profile directory that
// the key store points at.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "crypto/CryptoLibrary.h"
#include "support/TempDir.h"

namespace zk::test {

struct TestKeyPair {
    std::string publicPem;  // as the key store writes it: CR LF line ends
    std::string privatePem;
    UniquePkey publicKey;  // read back in the cipher's library context
    UniquePkey privateKey;
};

struct TestKeys {
    TestKeyPair own;       // the user's pair
    TestKeyPair contact;   // a contact's pair
    TestKeyPair stranger;  // somebody else's pair
    TestKeyPair big;       // 2048 bits
    TestKeyPair small;     // 512 bits
};

const TestKeys& Keys();

// The same text with LF line ends.
std::string WithLf(const std::string& text);

// A test with a fresh profile directory (path ending in the platform's
// separator, as the host reports it) that the key store points at, and no
// host callbacks. Afterwards the key directory is empty again.
class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string Profile() const { return m_profile; }
    std::string KeyDir() const { return m_profile + "keys" + m_profile.back(); }
    std::string KeyFile(const std::string& name) const { return KeyDir() + name; }
    // Writes pub.pem and private.pem.
    void InstallOwnKeys(const TestKeyPair& pair) const;
    void InstallContactKey(std::uint32_t uin, const std::string& text) const;

    TempDir m_dir;
    std::string m_profile;
};

}  // namespace zk::test
