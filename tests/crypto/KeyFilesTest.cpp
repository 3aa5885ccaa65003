#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "CryptoFixture.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

using test::Keys;
using test::WithLf;

std::string Pkcs8Pem(EVP_PKEY* key) {
    OSSL_ENCODER_CTX* ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", nullptr);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(1, OSSL_ENCODER_to_data(ctx, &data, &length));
    OSSL_ENCODER_CTX_free(ctx);
    std::string pem(reinterpret_cast<const char*>(data), length);
    OPENSSL_free(data);
    return pem;
}

// The Base64 body lines of a PEM text joined and cut again at `width`.
std::string Reflow(const std::string& pem, std::size_t width) {
    const std::string lf = WithLf(pem);
    const std::size_t bodyStart = lf.find('\n') + 1;
    const std::size_t endLine = lf.find("-----END");
    std::string body;
    for (std::size_t i = bodyStart; i < endLine; ++i) {
        if (lf[i] != '\n') {
            body.push_back(lf[i]);
        }
    }
    std::string out = lf.substr(0, bodyStart);
    for (std::size_t i = 0; i < body.size(); i += width) {
        out += body.substr(i, width) + "\n";
    }
    return out + lf.substr(endLine);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(PublicKeyPem, ReadsTheFirstPublicKeyBlockWhateverSurroundsIt) {
    const std::string& pem = Keys().own.publicPem;
    const std::string expected = FingerprintOfKey(Keys().own.publicKey.get());
    ASSERT_EQ(kFingerprintLength, expected.size());
    const std::pair<const char*, std::string> cases[] = {
        {"CR LF", pem},
        {"LF", WithLf(pem)},
        {"greeting before, text after",
         "Cze\x9c\xe6, oto m\xf3j klucz:\r\n" + pem + "Pozdrawiam\r\n"},
        {"no line end after the block", pem.substr(0, pem.size() - 2)},
        {"a private key block first", Keys().stranger.privatePem + pem},
        {"another key's block after", pem + Keys().stranger.publicPem},
        {"76-character lines", Reflow(pem, 76)},
        {"blanks after the lines",
         Replace(Replace(pem, "-----\r\n", "-----  \r\n"), "\r\n-----END", " \r\n-----END")},
    };
    for (const auto& [name, text] : cases) {
        const UniquePkey key = ParsePublicKeyPem(text);
        ASSERT_TRUE(key) << name;
        EXPECT_EQ(expected, FingerprintOfKey(key.get())) << name;
    }
}

TEST(PublicKeyPem, TextsWithoutAReadableBlockGiveNoKey) {
    const std::string& pem = Keys().own.publicPem;
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"garbage", "\x01\x02garbage\xff\r\n-----\r\n"},
        {"truncated inside the body", pem.substr(0, pem.size() / 2)},
        {"truncated before the END line", pem.substr(0, pem.find("-----END"))},
        {"a private key block only", Keys().own.privatePem},
        {"damaged body", Replace(pem, "\r\n", "\r\n*")},
        {"body of another structure",
         Replace(Replace(Keys().own.privatePem, "RSA PRIVATE KEY", "RSA PUBLIC KEY"),
                 "RSA PRIVATE KEY", "RSA PUBLIC KEY")},
        {"BEGIN line not at a line start", "> " + pem},
        {"END of another kind", Replace(pem, "END RSA PUBLIC KEY", "END RSA PRIVATE KEY")},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(ParsePublicKeyPem(text)) << name;
    }
}

TEST(PrivateKeyPem, ReadsUnencryptedRsaKeysOnly) {
    const std::string& pem = Keys().own.privatePem;
    EXPECT_TRUE(ParsePrivateKeyPem(pem));
    EXPECT_TRUE(ParsePrivateKeyPem(WithLf(pem)));
    EXPECT_TRUE(ParsePrivateKeyPem("notes\r\n" + Keys().own.publicPem + pem));
    EXPECT_TRUE(ParsePrivateKeyPem(Pkcs8Pem(Keys().own.privateKey.get())));

    EXPECT_FALSE(ParsePrivateKeyPem(Keys().own.publicPem));
    EXPECT_FALSE(ParsePrivateKeyPem(pem.substr(0, pem.size() / 2)));
    // An encrypted block would need a pass phrase; nothing ever asks for one.
    EXPECT_FALSE(ParsePrivateKeyPem(Replace(
        pem, "-----\r\n",
        "-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF"
        "\r\n\r\n")));
}

TEST(KeyFiles, MissingUnreadableAndOversizedFilesGiveNoKey) {
    test::TempDir dir;
    EXPECT_FALSE(LoadPublicKey(dir.File("missing.pem")));
    EXPECT_FALSE(LoadPrivateKey(dir.File("missing.pem")));
    EXPECT_FALSE(LoadPublicKey(dir.path().string()));  // a directory

    const std::string big = dir.File("big.pem");
    test::WriteFileBytes(big, Keys().own.publicPem + std::string(kMaxKeyFileSize, ' '));
    EXPECT_FALSE(LoadPublicKey(big));

    const std::string exact = dir.File("exact.pem");
    const std::string& pem = Keys().own.publicPem;
    test::WriteFileBytes(exact, pem + std::string(kMaxKeyFileSize - pem.size(), ' '));
    EXPECT_TRUE(LoadPublicKey(exact));
    EXPECT_EQ(kMaxKeyFileSize, test::ReadFileBytes(exact).size());  // reading changes nothing
}

TEST(KeyFiles, GeneratedKeysAre1024BitWithExponent65537) {
    const UniquePkey key = GenerateRsaKey();
    ASSERT_TRUE(key);
    EXPECT_TRUE(IsMessageKey(key.get()));
    BIGNUM* e = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e));
    EXPECT_EQ(65537u, BN_get_word(e));
    BN_free(e);

    EXPECT_TRUE(IsMessageKey(Keys().own.publicKey.get()));
    EXPECT_TRUE(IsMessageKey(Keys().own.privateKey.get()));
    EXPECT_FALSE(IsMessageKey(Keys().big.publicKey.get()));
    EXPECT_FALSE(IsMessageKey(Keys().small.publicKey.get()));
    EXPECT_FALSE(IsMessageKey(nullptr));
}

TEST(KeyFiles, WrittenFilesArePkcs1PemWithCrLfForTheOwnerOnly) {
    test::TempDir dir;
    const std::string privatePath = dir.File("private.pem");
    const std::string publicPath = dir.File("pub.pem");
    ASSERT_TRUE(WriteKeyPairFiles(Keys().own.privateKey.get(), privatePath, publicPath));
    const std::string privateText = test::ReadFileBytes(privatePath);
    const std::string publicText = test::ReadFileBytes(publicPath);
    EXPECT_EQ(Keys().own.privatePem, privateText);
    EXPECT_EQ(Keys().own.publicPem, publicText);
    EXPECT_TRUE(privateText.starts_with("-----BEGIN RSA PRIVATE KEY-----\r\n"));
    EXPECT_TRUE(privateText.ends_with("-----END RSA PRIVATE KEY-----\r\n"));
    EXPECT_EQ(std::string::npos, privateText.find("Proc-Type"));
    EXPECT_TRUE(publicText.starts_with("-----BEGIN RSA PUBLIC KEY-----\r\n"));
    EXPECT_TRUE(publicText.ends_with("-----END RSA PUBLIC KEY-----\r\n"));
    for (const std::string* text : {&privateText, &publicText}) {
        for (std::size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] == '\n') {
                ASSERT_TRUE(i > 0 && (*text)[i - 1] == '\r');
            } else if ((*text)[i] == '\r') {
                ASSERT_TRUE(i + 1 < text->size() && (*text)[i + 1] == '\n');
            }
        }
    }
#if !defined(_WIN32)
    using std::filesystem::perms;
    for (const std::string& path : {privatePath, publicPath}) {
        EXPECT_EQ(perms::owner_read | perms::owner_write,
                  std::filesystem::status(path).permissions() & perms::all);
    }
#endif
}

}  // namespace
}  // namespace zk
