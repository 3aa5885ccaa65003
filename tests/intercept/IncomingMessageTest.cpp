#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <map>
#include <string>

#include "InterceptFixture.h"
#include "common/Cp1250.h"
#include "crypto/CryptoTexts.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/IncomingMessage.h"
#include "intercept/InterceptTexts.h"
#include "intercept/SendHook.h"
#include "state/SharedContacts.h"
#include "support/Files.h"
#include "support/Texts.h"

namespace zk::test {
namespace {

constexpr std::uint32_t kFriend = 4242;       // switch on, key held
constexpr std::uint32_t kPlainFriend = 4444;  // switch off, key held
constexpr std::uint32_t kStranger = 5555;     // no record
constexpr std::uint32_t kAla = 7777;          // in the address book as "Ala"
constexpr std::uint32_t kOla = 8888;          // in the address book as "Ola", no record

const std::string kMarker = "<niekodowana>";

// The PEM text of a new RSA public key of that many bits, made once per size.
const std::string& PublicKeyPemOfSize(int bits) {
    static std::map<int, std::string> pems;
    std::string& pem = pems[bits];
    if (pem.empty()) {
        const UniquePkey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
        EXPECT_TRUE(key && EncodePublicKeyPem(key.get(), pem)) << bits;
    }
    return pem;
}

TEST(InterceptTexts, ReadAsTheirPolishForms) {
    const struct {
        const char* bytes;
        const char* readable;
    } texts[] = {
        {texts::kKeyStoredHead, "*** Odebrano i zapisano klucz publiczny.\r\n"},
        {texts::kKeyChangedWarning, "*** Klucz publiczny różni się od ostatniego!\r\n"},
        {texts::kFingerprintLabel, "Fingerprint: "},
        {texts::kKeyStoredClosing,
         "Rozmowy do tego kontaktu będą od teraz szyfrowane.\r\n Jeśli chcesz aby rozmowy od "
         "tego kontaktu były szyfrowane, wyślij swój klucz publiczny klikając prawym przyciskiem "
         "na okno rozmowy i wybranie opcji \"Wyślij mój klucz\" o ile wcześniej tego nie "
         "zrobiłeś."},
        {texts::kCannotOpenKeyFileForWriting, "Nie moge otworzyc pliku do zapisu"},
        {texts::kUnsupportedKeyNotice,
         "*** Odebrano klucz publiczny o nieobsługiwanej długości.\r\nZamkowiec przyjmuje tylko "
         "klucze RSA 1024-bitowe, więc tego klucza nie zapisano, a szyfrowanie do tego kontaktu "
         "pozostaje bez zmian."},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(t.readable, test::Utf8ByIconv(t.bytes));
        EXPECT_EQ(t.readable, Cp1250ToUtf8(t.bytes));
    }
}

class IncomingMessageTest : public InterceptTest {
  protected:
    void SetUp() override {
        InterceptTest::SetUp();
        WriteAddressBook({{"Ala", "7777"}, {"Ola", "8888"}});
        EncryptingContact(kFriend);
        PlainContact(kPlainFriend);
        m_window = m_platform.windows.AddChatWindow(ForeignIcon(1));
        ContactEntry ala;
        ala.name = "Ala";
        ala.uin = kAla;
        ala.chatWindow = m_window;
        Put("Ala", ala);
        SetMarker(kMarker);
        SetProtection(true);
        m_keyMessage = PublicKeyMessageText(TestPublicKeyPem());
    }

    static std::string Notice(bool warning, bool fingerprint) {
        std::string text = texts::kKeyStoredHead;
        if (warning) {
            text += texts::kKeyChangedWarning;
        }
        if (fingerprint) {
            text += "Fingerprint: " + TestFingerprint() + "\r\n";
        }
        return text + texts::kKeyStoredClosing;
    }

    WindowHandle m_window = nullptr;
    std::string m_keyMessage;
};

TEST_F(IncomingMessageTest, PublicKeyIsStoredAndAnnounced) {
    ASSERT_GT(m_keyMessage.size(), 240u);
    EXPECT_EQ(Notice(true, true), ProcessIncomingText(m_keyMessage, kAla));

    // The whole message is the key file, in CR LF lines.
    std::string crlf;
    for (const char c : m_keyMessage) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(crlf, ReadFileBytes(KeyFilePath(kAla)));
    // The record has the key's fingerprint and its switch on; its window stays.
    const auto ala = Record("Ala");
    ASSERT_TRUE(ala);
    EXPECT_EQ(TestFingerprint(), ala->fingerprint);
    EXPECT_TRUE(ala->encrypt);
    EXPECT_EQ(m_window, ala->chatWindow);
    EXPECT_EQ(kAla, ala->uin);
    // The chat window shows the closed padlock at once, the switch is saved.
    const FakeWindows::Window window = m_platform.windows.Get(m_window);
    EXPECT_EQ(FakeIcons::HandleFor(kIconEncryptedResource), window.smallIcon);
    EXPECT_NE(std::string::npos,
              ReadFileBytes(Profile() + "Zamkowiec.cfg").find("[7777]\r\nActive = true\r\n"));

    // The same key again: no warning. With protection off: neither warning
    // nor fingerprint.
    EXPECT_EQ(1, StoreReceivedKey(m_keyMessage, kAla));
    EXPECT_EQ(Notice(false, true), ProcessIncomingText(m_keyMessage, kAla));
    SetProtection(false);
    EXPECT_EQ(Notice(false, false), ProcessIncomingText(m_keyMessage, kAla));
}

TEST_F(IncomingMessageTest, KeyChangeIsWarnedAndTheSessionForgotten) {
    // The friend's record holds the user's own key's fingerprint; a session
    // with the friend exists.
    std::array<char, 4000> out{};
    ASSERT_GT(EncryptMessage("hello", out, kFriend), 0);
    ASSERT_EQ(1u, TheMessageCipher().SessionCount());

    EXPECT_EQ(2, StoreReceivedKey(m_keyMessage, kFriend));
    EXPECT_EQ(0u, TheMessageCipher().SessionCount());
    EXPECT_EQ(TestFingerprint(), Record("4242")->fingerprint);
}

TEST_F(IncomingMessageTest, KeyFromASenderWithoutRecordAddsTheContact) {
    EXPECT_EQ(2, StoreReceivedKey(m_keyMessage, kOla));
    const auto ola = Record("Ola");
    ASSERT_TRUE(ola);
    EXPECT_EQ("Ola", ola->name);
    EXPECT_EQ(kOla, ola->uin);
    EXPECT_EQ(TestFingerprint(), ola->fingerprint);
    EXPECT_TRUE(ola->encrypt);

    // An empty record left by an earlier message gets the sender's number.
    EXPECT_EQ("hi", ProcessIncomingText("hi", kStranger));
    EXPECT_EQ(ContactEntry{}, *Record("5555"));
    EXPECT_EQ(2, StoreReceivedKey(m_keyMessage, kStranger));
    EXPECT_EQ(kStranger, Record("5555")->uin);
}

TEST_F(IncomingMessageTest, TextsThatAreNotKeyMessagesAreNotStored) {
    const std::string marker(PublicKeyMarker);
    const std::string atStart = marker + std::string(300, 'k');
    const std::string short240 = std::string(10, 'x') + marker + std::string(206, 'y');
    ASSERT_EQ(240u, short240.size());
    for (const std::string& text : {atStart, short240}) {
        EXPECT_EQ(0, StoreReceivedKey(text, kAla));
        EXPECT_EQ(text, ProcessIncomingText(text, kAla));
    }
    EXPECT_FALSE(std::filesystem::exists(KeyFilePath(kAla)));
    // The number 1 stands for the user's own key: nothing from it is stored.
    const std::string ownKey = ReadFileBytes(KeyFilePath(kOwnKeyUin));
    EXPECT_EQ(0, StoreReceivedKey(m_keyMessage, kOwnKeyUin));
    EXPECT_EQ(ownKey, ReadFileBytes(KeyFilePath(kOwnKeyUin)));
    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty());
}

TEST_F(IncomingMessageTest, KeyFileThatCannotBeWrittenIsReported) {
    std::filesystem::remove(KeyFilePath(kFriend));
    std::filesystem::create_directory(KeyFilePath(kFriend));  // a directory in its place
    const ContactEntry before = *Record("4242");

    EXPECT_EQ(0, StoreReceivedKey(m_keyMessage, kFriend));
    EXPECT_EQ(std::vector<std::string>{texts::kCannotOpenKeyFileForWriting},
              m_platform.messageBoxes.Shown());
    EXPECT_EQ(before, *Record("4242"));
    // The message then goes the decryption's way: behind the marker, as the
    // friend's switch is on and its key held.
    EXPECT_EQ(kMarker + m_keyMessage, ProcessIncomingText(m_keyMessage, kFriend));
}

// Only a 1024-bit key can carry the messages: a key of another size must
// not switch encryption on, or the padlock would show while every message
// went out in clear.
TEST_F(IncomingMessageTest, KeysOfOtherSizesAreRefused) {
    const WindowHandle input = m_platform.windows.Child(m_window, 1022);
    const ContactEntry ala = *Record("Ala");
    const ContactEntry friendRecord = *Record("4242");
    const std::string friendKeyFile = ReadFileBytes(KeyFilePath(kFriend));
    for (const int bits : {512, 2048}) {
        // A greeting in front makes even the short 512-bit key a key message.
        const std::string message =
            std::string(80, 'g') + "\n" + PublicKeyMessageText(PublicKeyPemOfSize(bits));
        ASSERT_TRUE(IsPublicKeyMessage(message)) << bits;
        for (const std::uint32_t sender : {kAla, kFriend}) {
            const IncomingText shown = RewriteIncomingText(message, sender);
            EXPECT_EQ(texts::kUnsupportedKeyNotice, shown.text) << bits;
            EXPECT_TRUE(shown.notices.Empty()) << bits;
        }
        // Nothing stored, nothing switched, the window as it was.
        EXPECT_FALSE(std::filesystem::exists(KeyFilePath(kAla))) << bits;
        EXPECT_EQ(ala, *Record("Ala")) << bits;
        EXPECT_EQ(friendKeyFile, ReadFileBytes(KeyFilePath(kFriend))) << bits;
        EXPECT_EQ(friendRecord, *Record("4242")) << bits;
        EXPECT_EQ(ForeignIcon(1), m_platform.windows.Get(m_window).smallIcon) << bits;
        EXPECT_EQ(-1, m_platform.windows.Get(input).limit) << bits;
    }
    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty());

    // On the wire: the friend still gets messages encrypted to the key held.
    const Bytes sent = SentMessage(kFriend, "hi");
    const int length = static_cast<int>(sent.size());
    ASSERT_EQ(length, HookedSend(&ScriptedNetwork::Send, 0x51,
                                 reinterpret_cast<const char*>(sent.data()), length, 0));
    const Bytes wire = m_net.Wire(0x51);
    ASSERT_GT(wire.size(), 20u);
    EXPECT_EQ("hi", DecryptedByUser(std::string(wire.begin() + 20, wire.end() - 1)));

    // A 1024-bit key is stored: the padlock and the input limit follow.
    EXPECT_EQ(Notice(true, true), ProcessIncomingText(m_keyMessage, kAla));
    EXPECT_EQ(FakeIcons::HandleFor(kIconEncryptedResource),
              m_platform.windows.Get(m_window).smallIcon);
    EXPECT_EQ(1356, m_platform.windows.Get(input).limit);

    // A key file of another size already on disk (from an earlier version)
    // counts as no key: no fingerprint, so no padlock and no encryption.
    WriteFileBytes(KeyFilePath(kOla), PublicKeyPemOfSize(2048));
    ASSERT_TRUE(RefreshContact(kOla));
    EXPECT_EQ("", Record("Ola")->fingerprint);
}

// Only a text holding a readable key is stored: anything else that merely
// looks like a key message leaves the contact's key, record and switch alone
// and is shown as any other text.
TEST_F(IncomingMessageTest, KeyMessageWithoutAReadableKeyLeavesTheKeyAlone) {
    const std::string pem = PublicKeyMessageText(TestPublicKeyPem());
    std::string corrupted = pem;
    corrupted[pem.find('\n') + 1] = 'N';  // the key's first byte no longer opens a sequence
    const std::string texts[] = {
        "Hi -----BEGIN RSA PUBLIC KEY-----\n" + std::string(300, 'A') +
            "\n-----END RSA PUBLIC KEY-----\n",
        "x" + std::string(PublicKeyMarker) + std::string(300, 'k'),
        pem.substr(0, pem.size() - 40) + std::string(40, ' '),  // the end cut off
        corrupted,
    };
    const ContactEntry before = *Record("4242");
    const std::string keyFile = ReadFileBytes(KeyFilePath(kFriend));
    for (const std::string& text : texts) {
        ASSERT_TRUE(IsPublicKeyMessage(text)) << text;
        EXPECT_EQ(0, StoreReceivedKey(text, kFriend)) << text;
        EXPECT_EQ(kMarker + text, ProcessIncomingText(text, kFriend)) << text;
        EXPECT_EQ(keyFile, ReadFileBytes(KeyFilePath(kFriend))) << text;
        EXPECT_EQ(before, *Record("4242")) << text;
    }
    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty());
}

TEST_F(IncomingMessageTest, DecryptsOrMarksWhatCannotBeDecrypted) {
    // "Dzień dobry" in Windows-1250.
    const std::string polish = "Dzie\xF1 dobry";
    EncryptingContact(9090, false);  // switch on, no key held
    const struct {
        std::string text;
        std::uint32_t sender;
        std::string shown;
    } cases[] = {
        {EncryptedForUser(polish), kFriend, polish},
        {EncryptedForUser(polish), kStranger, polish},
        {"plain", kFriend, kMarker + "plain"},
        {"plain", kPlainFriend, "plain"},
        {"plain", kStranger, "plain"},
        {"plain", 9090, "plain"},
        // A NUL inside an encrypted message ends what is shown.
        {EncryptedForUser(std::string("ab\0cd", 5)), kFriend, "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, ProcessIncomingText(c.text, c.sender)) << c.shown;
    }
    // A sender without a record leaves an empty record under its key.
    EXPECT_EQ(ContactEntry{}, *Record("5555"));
}

// Without a readable private key nothing decrypts: the user hears of it
// once, by a box that the receive hook shows after letting go of the socket.
TEST_F(IncomingMessageTest, UnreadablePrivateKeyIsToldOnce) {
    std::filesystem::remove(PrivateKeyPath());
    const std::string encrypted = EncryptedForUser("hello");
    IncomingText first = RewriteIncomingText(encrypted, kFriend);
    EXPECT_EQ(kMarker + encrypted, first.text);
    EXPECT_FALSE(first.notices.Empty());
    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty()) << "not while the socket is held";
    EXPECT_EQ(kMarker + encrypted, ProcessIncomingText(encrypted, kFriend));
    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty()) << "once";
    EXPECT_TRUE(RewriteIncomingText(encrypted, kFriend).notices.Empty());
    first.notices.Show();
    EXPECT_EQ(std::vector<std::string>{texts::kCannotReadPrivateKey},
              m_platform.messageBoxes.Shown());
}

TEST_F(IncomingMessageTest, ShownTextIsAtMost2000Characters) {
    const std::string text(2000, 'z');
    EXPECT_EQ((kMarker + text).substr(0, 2000), ProcessIncomingText(text, kFriend));
    // However long the text, a text that was not encrypted keeps the whole
    // marker in front; from anyone else it stays as it came.
    const std::string longText(5000, 'z');
    const IncomingText marked = RewriteIncomingText(longText, kFriend);
    EXPECT_EQ((kMarker + longText).substr(0, 2000), marked.text);
    EXPECT_EQ(kMarker.size(), marked.markerLength);
    EXPECT_EQ(longText, ProcessIncomingText(longText, kStranger));
    EXPECT_EQ(0u, RewriteIncomingText(longText, kStranger).markerLength);
    // A marker longer than the cipher holds is cut to its first 255 characters.
    const std::string longMarker(300, 'm');
    SetMarker(longMarker);
    EXPECT_EQ(longMarker.substr(0, 255) + "abc", ProcessIncomingText("abc", kFriend));
}

}  // namespace
}  // namespace zk::test
