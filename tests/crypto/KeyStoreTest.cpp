#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CryptoFixture.h"
#include "common/ByteOrder.h"
#include "crypto/CryptoTexts.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "intercept/PublicKeyMessage.h"
#include "platform/FileSystem.h"
#include "support/Files.h"
#include "support/Texts.h"

namespace zk {
namespace {

using test::Keys;
using test::WithLf;

const char kSep = static_cast<char>(std::filesystem::path::preferred_separator);

// --- Key directory and paths ------------------------------------------------

class KeyDirectoryTest : public test::ProfileTest {};

TEST_F(KeyDirectoryTest, IsFormedInTheProfileAndCreated) {
    EXPECT_EQ(Profile() + "keys" + kSep, KeyDirectory());
    EXPECT_TRUE(std::filesystem::is_directory(KeyDirectory()));
    EXPECT_EQ(KeyDirectory() + "pub.pem", KeyFilePath(1));
    EXPECT_EQ(KeyDirectory() + "12345.pem", KeyFilePath(12345));
    EXPECT_EQ(KeyDirectory() + "-2.pem", KeyFilePath(0xFFFFFFFEu));  // signed decimal
    EXPECT_EQ(KeyDirectory() + "private.pem", PrivateKeyPath());
    EXPECT_EQ(Profile() + "smseab.dat", SeedFiles()[0]);
    EXPECT_EQ(Profile() + "config.dat", SeedFiles()[1]);
    EXPECT_EQ(Profile() + "msgarch.dat", SeedFiles()[2]);
    // An existing directory is taken as it is.
    EXPECT_TRUE(SetKeyDirectory(Profile()));
}

TEST_F(KeyDirectoryTest, FollowsTheSeparatorOfTheProfilePath) {
    const std::string base = m_dir.path().string();
    ASSERT_TRUE(SetKeyDirectory(base + "/"));
    EXPECT_EQ(base + "/keys/", KeyDirectory());
    ASSERT_TRUE(SetKeyDirectory(base));  // none: the platform's own
    EXPECT_EQ(base + kSep + "keys" + kSep, KeyDirectory());
}

TEST_F(KeyDirectoryTest, RefusesProfilePathsTooLongForTheKeyPaths) {
    // 236 characters with the separator is the longest profile path.
    std::string ok = Profile();
    ok += std::string(kMaxProfileDirectoryLength - ok.size() - 1, 'p') + kSep;
    ASSERT_EQ(236u, ok.size());
    std::filesystem::create_directory(ok);
    EXPECT_TRUE(SetKeyDirectory(ok));
    EXPECT_LE(KeyFilePath(2147483647).size(), kKeyPathBufferSize - 1);
    EXPECT_TRUE(std::filesystem::is_directory(KeyDirectory()));

    const std::string tooLong = ok.substr(0, 235) + "q" + kSep;
    ASSERT_EQ(237u, tooLong.size());
    EXPECT_FALSE(SetKeyDirectory(tooLong));
    EXPECT_EQ("", KeyDirectory());  // the previous profile's directory is gone too
    EXPECT_EQ("", KeyFilePath(1));
    EXPECT_EQ("", PrivateKeyPath());
    RecordSeedFiles(tooLong);
    EXPECT_EQ("", SeedFiles()[0]);

    EXPECT_FALSE(SetKeyDirectory(""));
    EXPECT_EQ("", KeyDirectory());
}

TEST(KeyDirectory, IsEmptyWithoutAProfile) {
    // No test leaves a key directory behind; the plugin starts the same way.
    EXPECT_EQ("", KeyDirectory());
    EXPECT_EQ("", KeyFilePath(1));
    std::array<char, 80> out{};
    EXPECT_EQ(-1, ComputeFingerprint(out, 1));
    EnsureOwnKeyPair();  // generates nothing anywhere
    EXPECT_FALSE(std::filesystem::exists("private.pem"));
    EXPECT_FALSE(std::filesystem::exists("pub.pem"));
}

// --- Own key pair -----------------------------------------------------------

std::vector<std::string> g_events;
bool g_notifierPresent = false;
std::string g_keyFileWhenAsked;

bool FakeNotify(const char* text) {
    if (!g_notifierPresent) {
        return false;
    }
    g_events.push_back(std::string("notify:") + text);
    return true;
}

void FakeMessageBox(const char* text) {
    g_events.push_back(std::string("box:") + text);
    g_keyFileWhenAsked = KeyFilePath(1);
    // pub.pem may be an old one; private.pem is renamed into place with the
    // new pub.pem right after it.
    if (std::filesystem::exists(PrivateKeyPath())) {
        g_events.push_back("keys existed before the box was closed");
    }
}

class OwnKeyPairTest : public test::ProfileTest {
  protected:
    void SetUp() override {
        test::ProfileTest::SetUp();
        g_events.clear();
        g_notifierPresent = false;
        SetKeyStoreHost({FakeNotify, FakeMessageBox});
    }
    void TearDown() override {
        SimulateFreeDiskSpace(std::nullopt);
        test::ProfileTest::TearDown();
    }
    std::size_t FilesInKeyDirectory() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(KeyDir()),
                                                      std::filesystem::directory_iterator()));
    }
};

TEST_F(OwnKeyPairTest, AProfileWithoutKeysGetsAPair) {
    EnsureOwnKeyPair();
    const UniquePkey publicKey = LoadPublicKey(KeyFile("pub.pem"));
    const UniquePkey privateKey = LoadPrivateKey(KeyFile("private.pem"));
    ASSERT_TRUE(publicKey);
    ASSERT_TRUE(privateKey);
    EXPECT_TRUE(IsMessageKey(publicKey.get()));
    EXPECT_EQ(1, EVP_PKEY_eq(publicKey.get(), privateKey.get()));  // a pair
    EXPECT_EQ(2u, FilesInKeyDirectory());                          // no temporary files left
    const std::string text = test::ReadFileBytes(KeyFile("pub.pem"));
    EXPECT_EQ(WithLf(text).size() + 5, text.size());  // five lines, each ending in CR LF
    EXPECT_TRUE(test::ReadFileBytes(KeyFile("private.pem")).ends_with("-----\r\n"));
#if !defined(_WIN32)
    using std::filesystem::perms;
    for (const char* name : {"pub.pem", "private.pem"}) {
        EXPECT_EQ(perms::owner_read | perms::owner_write,
                  std::filesystem::status(KeyFile(name)).permissions() & perms::all);
    }
#endif
}

TEST_F(OwnKeyPairTest, PubPemIsMadeToHoldThePublicHalfOfPrivatePem) {
    // Whatever stands beside a readable private.pem, pub.pem ends up holding
    // its public half, derived from it; the private key is never replaced.
    struct Case {
        const char* what;
        std::optional<std::string> pub;  // nullopt: no pub.pem
        std::string expected;            // pub.pem afterwards
    };
    const std::string& own = Keys().own.publicPem;
    const Case cases[] = {
        // A crash between the renames of a new pair, or a full disk under
        // the old writer: the new private.pem beside the old pub.pem.
        {"another key's pub.pem", Keys().contact.publicPem, own},
        {"no pub.pem", std::nullopt, own},
        {"a pub.pem without a key", std::string("-----BEGIN RSA PUBLIC KEY-----\r\n"), own},
        {"a pub.pem cut short", own.substr(0, own.size() / 2), own},
        // The right key is kept as it is, whatever its line ends.
        {"the right key with LF line ends", WithLf(own), WithLf(own)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(KeyDir());
        std::filesystem::create_directory(KeyDir());
        g_events.clear();
        test::WriteFileBytes(KeyFile("private.pem"), Keys().own.privatePem);
        if (c.pub) {
            test::WriteFileBytes(KeyFile("pub.pem"), *c.pub);
        }
        EnsureOwnKeyPair();
        EXPECT_EQ(Keys().own.privatePem, test::ReadFileBytes(KeyFile("private.pem")));
        EXPECT_EQ(c.expected, test::ReadFileBytes(KeyFile("pub.pem")));
        EXPECT_TRUE(g_events.empty());  // no generation, nothing to tell
        EXPECT_EQ(2u, FilesInKeyDirectory());
    }
}

TEST_F(OwnKeyPairTest, AnUnreadablePrivatePemIsLeftAlone) {
    // It may be a good key this process cannot read now: it is neither
    // replaced nor paired with a new pub.pem (the decryption tells the user).
    test::WriteFileBytes(KeyFile("private.pem"), "not a key\r\n");
    test::WriteFileBytes(KeyFile("pub.pem"), Keys().contact.publicPem);
    EnsureOwnKeyPair();
    EXPECT_EQ("not a key\r\n", test::ReadFileBytes(KeyFile("private.pem")));
    EXPECT_EQ(Keys().contact.publicPem, test::ReadFileBytes(KeyFile("pub.pem")));
    EXPECT_TRUE(g_events.empty());
}

TEST_F(OwnKeyPairTest, ALonePublicKeyIsReplacedByANewPair) {
    test::WriteFileBytes(KeyFile("pub.pem"), Keys().contact.publicPem);
    EnsureOwnKeyPair();
    const std::string pub = test::ReadFileBytes(KeyFile("pub.pem"));
    EXPECT_NE(Keys().contact.publicPem, pub);
    const UniquePkey publicKey = ParsePublicKeyPem(pub);
    const UniquePkey privateKey = LoadPrivateKey(KeyFile("private.pem"));
    ASSERT_TRUE(publicKey && privateKey);
    EXPECT_EQ(1, EVP_PKEY_eq(publicKey.get(), privateKey.get()));
}

TEST_F(OwnKeyPairTest, ANotifierShowsTheNoticeAndNoBox) {
    g_notifierPresent = true;
    EnsureOwnKeyPair();
    EXPECT_EQ(std::vector<std::string>{std::string("notify:") + texts::kKeyGenerationNotice},
              g_events);
    EXPECT_TRUE(std::filesystem::exists(KeyFile("pub.pem")));
}

TEST_F(OwnKeyPairTest, WithoutANotifierTheBoxComesFirstThenTheKeys) {
    EnsureOwnKeyPair();
    EXPECT_EQ(std::vector<std::string>{std::string("box:") + texts::kKeyGenerationMessage},
              g_events);
    EXPECT_TRUE(std::filesystem::exists(KeyFile("private.pem")));
    EXPECT_TRUE(std::filesystem::exists(KeyFile("pub.pem")));
}

TEST_F(OwnKeyPairTest, AFailedWriteLeavesNoHalfWrittenKey) {
    // private.pem cannot be replaced (a directory stands there): nothing else
    // is written, and no temporary file stays behind.
    std::filesystem::create_directory(KeyFile("private.pem"));
    EXPECT_FALSE(GenerateOwnKeyPair());
    EXPECT_FALSE(std::filesystem::exists(KeyFile("pub.pem")));
    EXPECT_EQ(1u, FilesInKeyDirectory());
}

TEST_F(OwnKeyPairTest, AFullDiskLeavesNoHalfPairAndTheUserIsToldOnce) {
    // An old pub.pem, no private.pem and one free page: room for one of the
    // two new files.
    test::WriteFileBytes(KeyFile("pub.pem"), Keys().contact.publicPem);
    SimulateFreeDiskSpace(kSimulatedDiskPageSize);
    EnsureOwnKeyPair();
    EXPECT_FALSE(std::filesystem::exists(KeyFile("private.pem")));
    EXPECT_EQ(Keys().contact.publicPem, test::ReadFileBytes(KeyFile("pub.pem")));
    EXPECT_EQ(1u, FilesInKeyDirectory());  // no temporary file stays
    EXPECT_EQ((std::vector<std::string>{std::string("box:") + texts::kKeyGenerationMessage,
                                        std::string("box:") + texts::kCannotWriteKeys}),
              g_events);

    // With room again, the next profile switch writes a pair.
    SimulateFreeDiskSpace(std::nullopt);
    g_events.clear();
    EnsureOwnKeyPair();
    const UniquePkey publicKey = LoadPublicKey(KeyFile("pub.pem"));
    const UniquePkey privateKey = LoadPrivateKey(KeyFile("private.pem"));
    ASSERT_TRUE(publicKey && privateKey);
    EXPECT_EQ(1, EVP_PKEY_eq(publicKey.get(), privateKey.get()));
    EXPECT_EQ(std::vector<std::string>{std::string("box:") + texts::kKeyGenerationMessage},
              g_events);
}

TEST_F(OwnKeyPairTest, ARepairThatCannotBeWrittenIsToldOnce) {
    g_notifierPresent = true;
    test::WriteFileBytes(KeyFile("private.pem"), Keys().own.privatePem);
    test::WriteFileBytes(KeyFile("pub.pem"), Keys().contact.publicPem);
    SimulateFreeDiskSpace(0);
    EnsureOwnKeyPair();
    EXPECT_EQ(Keys().own.privatePem, test::ReadFileBytes(KeyFile("private.pem")));
    EXPECT_EQ(std::vector<std::string>{std::string("notify:") + texts::kCannotWriteKeys}, g_events);
    EXPECT_EQ(2u, FilesInKeyDirectory());
}

TEST(CryptoTexts, ReadAsTheirReadableForms) {
    EXPECT_EQ("Generacja 1024 bitowych kluczy RSA", test::Utf8ByIconv(texts::kKeyGenerationNotice));
    EXPECT_EQ("Generacja 1024 bitowych kluczy RSA. Wcisnij OK",
              test::Utf8ByIconv(texts::kKeyGenerationMessage));
    EXPECT_EQ("Nie moge otworzyc pliku pub.pem z kluczem publicznym",
              test::Utf8ByIconv(texts::kCannotOpenPublicKey));
    EXPECT_EQ(
        "ZAMKOWIEC: nie można zapisać kluczy RSA w profilu (brak miejsca na dysku lub brak prawa "
        "zapisu). Ponowna próba przy następnej zmianie profilu.",
        test::Utf8ByIconv(texts::kCannotWriteKeys));
    EXPECT_EQ(
        "ZAMKOWIEC: nie można odczytać klucza prywatnego z pliku private.pem. Zaszyfrowane "
        "wiadomości nie będą odszyfrowane.",
        test::Utf8ByIconv(texts::kCannotReadPrivateKey));
}

// --- The public-key message -------------------------------------------------

struct FakeSocket {
    std::string received;
    int calls = 0;
    int maxPerCall = 1 << 30;  // how much one call takes
    int failAtCall = -1;       // this call fails
    SocketHandle socket = 0;
    int flags = -1;
};
FakeSocket g_socket;

int ZK_STDCALL FakeSend(SocketHandle socket, const char* buffer, int length, int flags) {
    g_socket.socket = socket;
    g_socket.flags = flags;
    if (g_socket.calls++ == g_socket.failAtCall) {
        return -1;
    }
    const int n = std::min(length, g_socket.maxPerCall);
    g_socket.received.append(buffer, static_cast<std::size_t>(n));
    return n;
}

class PublicKeyMessageTest : public test::ProfileTest {
  protected:
    void SetUp() override {
        test::ProfileTest::SetUp();
        g_socket = FakeSocket{};
        g_events.clear();
        SetKeyStoreHost({FakeNotify, FakeMessageBox});
    }
};

std::uint32_t SequenceAt(std::time_t t) {
    std::srand(static_cast<unsigned>(t));
    const int r1 = std::rand();
    const int r2 = std::rand();
    return PublicKeySequenceNumber(r1, r2);
}

TEST_F(PublicKeyMessageTest, TextIsTheKeyFileWithLfLineEnds) {
    InstallOwnKeys(Keys().own);
    std::string text;
    ASSERT_EQ(PublicKeyMessageResult::kOk, ReadPublicKeyMessage(KeyFile("pub.pem"), text));
    EXPECT_EQ(WithLf(Keys().own.publicPem), text);
    EXPECT_TRUE(text.starts_with("-----BEGIN RSA PUBLIC KEY-----\n"));
    EXPECT_TRUE(text.ends_with("-----END RSA PUBLIC KEY-----\n"));
    EXPECT_EQ(std::string::npos, text.find('\r'));
    EXPECT_EQ(3u, text.find(PublicKeyMarker));
    EXPECT_EQ(24u, PublicKeyMarker.size());

    EXPECT_EQ("a\nb\n", PublicKeyMessageText("a\r\nb"));
    EXPECT_EQ("a\r\n", PublicKeyMessageText("a\r\r\n"));  // a lone CR stays in the line
    EXPECT_EQ("", PublicKeyMessageText(""));
}

TEST_F(PublicKeyMessageTest, PacketCarriesTheTextWithClass0x28) {
    InstallOwnKeys(Keys().own);
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(SendKeyResult::kSent, SendOwnPublicKey(123456, FakeSend, 77));
    const std::time_t after = std::time(nullptr);
    const std::string text = WithLf(Keys().own.publicPem);
    const std::string& packet = g_socket.received;
    ASSERT_EQ(text.size() + 21, packet.size());
    EXPECT_EQ(1, g_socket.calls);
    EXPECT_EQ(77u, g_socket.socket);
    EXPECT_EQ(0, g_socket.flags);
    const auto* p = reinterpret_cast<const std::uint8_t*>(packet.data());
    EXPECT_EQ(0x0Bu, LoadLe32(p));
    EXPECT_EQ(12 + text.size() + 1, LoadLe32(p + 4));
    EXPECT_EQ(123456u, LoadLe32(p + 8));
    const std::uint32_t sequence = LoadLe32(p + 12);
    EXPECT_TRUE(sequence == SequenceAt(before) || sequence == SequenceAt(after));
    EXPECT_EQ(0x28u, LoadLe32(p + 16));
    EXPECT_EQ(text, packet.substr(20, text.size()));
    EXPECT_EQ('\0', packet.back());
    EXPECT_TRUE(g_events.empty());
}

TEST(PublicKeySequence, FollowsTheFormula) {
    EXPECT_EQ(0u, PublicKeySequenceNumber(0, 0));
    EXPECT_EQ(1u + 2u * 256u, PublicKeySequenceNumber(1, 2));
    EXPECT_EQ(32767u + 32767u * 256u, PublicKeySequenceNumber(32767, 32767));
    EXPECT_EQ(1u + 0u, PublicKeySequenceNumber(65536, 65535));
    EXPECT_EQ(32767u + 65534u * 256u, PublicKeySequenceNumber(2147483647, 65534));
}

TEST_F(PublicKeyMessageTest, AShortSendIsCompleted) {
    InstallOwnKeys(Keys().own);
    g_socket.maxPerCall = 100;
    ASSERT_EQ(SendKeyResult::kSent, SendOwnPublicKey(5, FakeSend, 1));
    EXPECT_EQ(WithLf(Keys().own.publicPem).size() + 21, g_socket.received.size());
    EXPECT_GT(g_socket.calls, 2);
}

TEST_F(PublicKeyMessageTest, AFailedSendIsReported) {
    InstallOwnKeys(Keys().own);
    g_socket.failAtCall = 0;
    EXPECT_EQ(SendKeyResult::kSendFailed, SendOwnPublicKey(5, FakeSend, 1));
    g_socket = FakeSocket{};
    g_socket.maxPerCall = 100;
    g_socket.failAtCall = 1;  // after a short send
    EXPECT_EQ(SendKeyResult::kSendFailed, SendOwnPublicKey(5, FakeSend, 1));
    EXPECT_EQ(100u, g_socket.received.size());
    EXPECT_TRUE(g_events.empty());
}

// The key store only reports it: the chat menu's command tells the user.
TEST_F(PublicKeyMessageTest, WithoutPubPemNothingIsSentAndNothingShown) {
    EXPECT_EQ(SendKeyResult::kNoPublicKeyFile, SendOwnPublicKey(5, FakeSend, 1));
    EXPECT_EQ(0, g_socket.calls);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PublicKeyMessageTest, AKeyFileTooLongForAMessageIsNotSent) {
    test::WriteFileBytes(KeyFile("pub.pem"), std::string(1998, 'k'));  // 1999 with its LF
    EXPECT_EQ(SendKeyResult::kSent, SendOwnPublicKey(5, FakeSend, 1));
    EXPECT_EQ(1999u + 21u, g_socket.received.size());
    g_socket = FakeSocket{};
    test::WriteFileBytes(KeyFile("pub.pem"), std::string(1999, 'k'));
    EXPECT_EQ(SendKeyResult::kKeyFileUnusable, SendOwnPublicKey(5, FakeSend, 1));
    test::WriteFileBytes(KeyFile("pub.pem"), std::string("a\0b", 3));
    EXPECT_EQ(SendKeyResult::kKeyFileUnusable, SendOwnPublicKey(5, FakeSend, 1));
    EXPECT_EQ(0, g_socket.calls);
}

}  // namespace
}  // namespace zk
