/*
 * Builds the crypto tests' shared key pairs once per process, and sets up and tears down a profile
 * directory for the key store. Each pair is written as PEM and parsed back, so the test keys go
 * through the same parsing as stored keys.
 */
#include "CryptoFixture.h"

#include <openssl/evp.h>

#include <filesystem>

#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "support/Files.h"

namespace zk::test {
namespace {

TestKeyPair MakePair(int bits) {
    TestKeyPair pair;
    UniquePkey key;
    // Only the size kRsaKeyBits goes through the product's generator; other sizes use
    // EVP_PKEY_Q_keygen. On any failure the test is marked failed and the pair comes back partly
    // empty.
    if (bits == kRsaKeyBits) {
        key = GenerateRsaKey();
    } else {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
    }
    if (!key || !EncodePublicKeyPem(key.get(), pair.publicPem) ||
        !EncodePrivateKeyPem(key.get(), pair.privatePem)) {
        ADD_FAILURE() << "cannot make a " << bits << "-bit test key";
        return pair;
    }
    pair.publicKey = ParsePublicKeyPem(pair.publicPem);
    pair.privateKey = ParsePrivateKeyPem(pair.privatePem);
    return pair;
}

}  // namespace

const TestKeys& Keys() {
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process ends.
    static const TestKeys* const keys = [] {
        auto* k = new TestKeys;
        k->own = MakePair(1024);
        k->contact = MakePair(1024);
        k->stranger = MakePair(1024);
        k->big = MakePair(2048);
        k->small = MakePair(512);
        return k;
    }();
    return *keys;
}

std::string WithLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Every CR is dropped, including one that is not followed by LF.
        if (c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

void ProfileTest::SetUp() {
    // The path must end in the separator because KeyDir() appends m_profile's last character.
    m_profile =
        m_dir.path().string() + static_cast<char>(std::filesystem::path::preferred_separator);
    SetKeyStoreHost({});
    ASSERT_TRUE(SetKeyDirectory(m_profile));
    RecordSeedFiles(m_profile);
}

// Undoes SetUp's global settings, so the next test starts with no key directory.
void ProfileTest::TearDown() {
    SetKeyStoreHost({});
    SetKeyDirectory("");
    RecordSeedFiles("");
}

void ProfileTest::InstallOwnKeys(const TestKeyPair& pair) const {
    WriteFileBytes(KeyFile("pub.pem"), pair.publicPem);
    WriteFileBytes(KeyFile("private.pem"), pair.privatePem);
}

void ProfileTest::InstallContactKey(std::uint32_t uin, const std::string& text) const {
    WriteFileBytes(KeyFilePath(uin), text);
}

}  // namespace zk::test
