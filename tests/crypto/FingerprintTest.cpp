#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "CryptoFixture.h"
#include "crypto/Base64.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "support/Files.h"

namespace zk {
namespace {

using test::Keys;
using test::WithLf;

// The fingerprint computed independently: MD5 (in OpenSSL's default context)
// of the DER bytes in the PEM body of a key as OpenSSL writes it.
std::string ReferenceFingerprint(const std::string& pem) {
    std::string body;
    const std::string lf = WithLf(pem);
    for (std::size_t i = lf.find('\n') + 1; i < lf.find("-----END"); ++i) {
        if (lf[i] != '\n') {
            body.push_back(lf[i]);
        }
    }
    std::vector<std::uint8_t> der(body.size());
    std::size_t n = 0;
    EXPECT_TRUE(Base64Decode(body, der, n));
    std::array<unsigned char, 16> md{};
    std::size_t mdLength = 0;
    EXPECT_EQ(1, EVP_Q_digest(nullptr, "MD5", nullptr, der.data(), n, md.data(), &mdLength));
    std::string text;
    for (const unsigned char b : md) {
        char group[4];
        std::snprintf(group, sizeof group, "%02x ", b);
        text += group;
    }
    return text;
}

class FingerprintTest : public test::ProfileTest {};

TEST_F(FingerprintTest, IsTheMd5OfTheDerKeyIn48Characters) {
    InstallOwnKeys(Keys().own);
    std::array<char, 80> out{};
    ASSERT_EQ(16, ComputeFingerprint(out, kOwnKeyUin));
    const std::string text(out.data());
    EXPECT_EQ(48u, text.size());
    EXPECT_TRUE(std::regex_match(text, std::regex("([0-9a-f]{2} ){16}")));
    EXPECT_EQ(ReferenceFingerprint(Keys().own.publicPem), text);
    EXPECT_EQ('\0', out[48]);
}

TEST_F(FingerprintTest, DependsOnTheKeyNotOnTheFile) {
    const std::string expected = ReferenceFingerprint(Keys().contact.publicPem);
    const std::string pem = Keys().contact.publicPem;
    const std::string files[] = {pem, WithLf(pem), "Hej!\n" + WithLf(pem) + "Do uslyszenia\n"};
    for (const std::string& file : files) {
        InstallContactKey(4242, file);
        std::array<char, 80> out{};
        ASSERT_EQ(16, ComputeFingerprint(out, 4242));
        EXPECT_EQ(expected, std::string(out.data()));
    }
    EXPECT_NE(ReferenceFingerprint(Keys().own.publicPem), expected);
}

TEST_F(FingerprintTest, NoKeyLeavesTheBufferUnchanged) {
    InstallContactKey(7, "no key here\r\n");
    InstallContactKey(8, Keys().contact.privatePem);
    for (const std::uint32_t uin : {6u, 7u, 8u}) {
        std::array<char, 80> cleared{};
        EXPECT_EQ(-1, ComputeFingerprint(cleared, uin));
        EXPECT_EQ(std::string(), std::string(cleared.data()));
        std::array<char, 80> filled;
        filled.fill('x');
        EXPECT_EQ(-1, ComputeFingerprint(filled, uin));
        EXPECT_EQ(std::string(80, 'x'), std::string(filled.data(), filled.size()));
    }
    // Too small a buffer is refused rather than overrun.
    InstallContactKey(9, Keys().contact.publicPem);
    std::array<char, 48> small{};
    EXPECT_EQ(-1, ComputeFingerprint(small, 9));
    // A key of another size cannot carry the messages: it counts as no key,
    // so nothing takes the contact for one the plugin encrypts to.
    InstallContactKey(10, Keys().big.publicPem);
    std::array<char, 49> exact{};
    EXPECT_EQ(-1, ComputeFingerprint(exact, 10));
    EXPECT_EQ(std::string(), std::string(exact.data()));
    // The key itself still has one, for whoever shows it.
    EXPECT_EQ(ReferenceFingerprint(Keys().big.publicPem),
              FingerprintOfKey(ParsePublicKeyPem(Keys().big.publicPem).get()));
}

#if !defined(_WIN32)
// Cross-check with the openssl command-line tool where it is installed.
TEST_F(FingerprintTest, AgreesWithTheOpenSslTool) {
    if (std::system("openssl version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no openssl tool";
    }
    InstallOwnKeys(Keys().own);
    // -RSAPublicKey_out: without it the tool writes a SubjectPublicKeyInfo.
    const std::string command =
        "openssl rsa -RSAPublicKey_in -pubin -RSAPublicKey_out -outform DER -in '" +
        KeyFile("pub.pem") + "' 2>/dev/null | openssl md5 -r";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char line[128] = {};
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, pipe));
    pclose(pipe);
    std::string hex(line, 32);
    std::string grouped;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        grouped += hex.substr(i, 2) + " ";
    }
    std::array<char, 80> out{};
    ASSERT_EQ(16, ComputeFingerprint(out, kOwnKeyUin));
    EXPECT_EQ(grouped, std::string(out.data()));
}
#endif

}  // namespace
}  // namespace zk
