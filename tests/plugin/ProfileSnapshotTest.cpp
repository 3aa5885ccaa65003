// A profile is one snapshot: a switch builds the next profile aside and
// publishes it in one step. While the switch waits in its key generation's
// box, the messenger's loop inside the box goes on handling traffic (here
// called from the box's observer, on the switch's thread, as the box's
// message loop would): all of it is handled for the profile left, whose files
// alone it writes, and the new profile comes into use whole.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PluginStateFixture.h"
#include "ShellFixture.h"
#include "chatui/ContextMenu.h"
#include "chatui/SetWindowTextHook.h"
#include "crypto/CryptoTexts.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "intercept/IncomingMessage.h"
#include "intercept/InterceptTexts.h"
#include "intercept/SendHook.h"
#include "plugin/ZamkowiecApp.h"
#include "settings/PluginSettings.h"
#include "state/PluginState.h"
#include "support/Files.h"

namespace zk::test {
namespace {

constexpr std::uint32_t kBartek = 1002;
const std::string kPlain = "jawna";

// Encrypting to Bartek, with `marker` for texts in clear from him.
std::string Settings(const std::string& marker) {
    return "[Main]\r\nNiekodowana_str = " + marker +
           "\r\nActive = 1\r\n[1002]\r\nActive = true\r\n";
}

// The messenger's menu, where the user chooses "Nie szyfruj do ...".
int ZK_STDCALL ChooseDontEncrypt(host::MenuHandle, unsigned, int, int, int, WindowHandle,
                                 const host::PopupRect*) {
    return ID_DONT_ENCRYPT;
}

class ProfileSnapshotTest : public ShellTest {
  protected:
    // A profile holding Bartek's key, encrypting to him, with its own marker;
    // with a key pair of its own when `ownKeys` (else the switch makes one).
    std::string KeyedProfile(const std::string& name, const std::string& marker, bool ownKeys) {
        const std::string profile =
            MakeProfile(name, {{"Bartek", "1002"}}, Settings(marker), false);
        const std::string keys = KeyDirectoryFor(profile);
        WriteFileBytes(keys + "1002.pem", TestPublicKeyPem());
        if (ownKeys) {
            EXPECT_TRUE(WriteKeyPairFiles(OwnKey(name), keys + "private.pem", keys + "pub.pem"));
        }
        return profile;
    }

    // A key pair per profile name, made once per run (key generation is slow
    // under the sanitizers).
    static EVP_PKEY* OwnKey(const std::string& name) {
        static std::map<std::string, UniquePkey> keys;
        UniquePkey& key = keys[name];
        if (!key) {
            key = GenerateRsaKey();
        }
        return key.get();
    }
};

// The key generation's box of a switch to B is open while Bartek's key and
// a text in clear from him arrive: both are handled for A (its marker, its
// record, its file), no alarm about a private key is raised, B's settings
// file stays byte for byte as it was, and afterwards B is in use whole: its
// marker, its switch, the reply encrypted.
TEST_F(ProfileSnapshotTest, TrafficDuringTheKeyGenerationBoxBelongsToTheProfileLeft) {
    Start();
    const std::string a = KeyedProfile("a", "<A>", true);
    const std::string b = KeyedProfile("b", "<B>", false);
    ProfileChangeHandler(a.c_str());
    ASSERT_EQ(a, Paths().profileDir);
    const std::string bBefore = ReadFileBytes(b + "Zamkowiec.cfg");

    std::vector<std::string> shownInBox;
    bool noticesInBox = false;
    m_platform.messageBoxes.OnShow([&](const FakeMessageBoxes::Box& box) {
        if (box.text != texts::kKeyGenerationMessage) {
            return;
        }
        IncomingText key = RewriteIncomingText(PublicKeyMessageText(TestPublicKeyPem()), kBartek);
        IncomingText plain = RewriteIncomingText(kPlain, kBartek);
        shownInBox = {key.text, plain.text};
        // No box waits for later: no unreadable private key, no failed save.
        noticesInBox = !plain.notices.Empty();
    });
    ProfileChangeHandler(b.c_str());
    m_platform.messageBoxes.OnShow(nullptr);

    ASSERT_EQ(2u, shownInBox.size());
    EXPECT_EQ(0u, shownInBox[0].find(texts::kKeyStoredHead)) << shownInBox[0];
    EXPECT_EQ("<A>" + kPlain, shownInBox[1]);
    EXPECT_FALSE(noticesInBox);
    EXPECT_EQ(std::vector<std::string>{texts::kKeyGenerationMessage},
              m_platform.messageBoxes.Shown());

    // The save of the key went to A's file, with A's values; B's is untouched.
    EXPECT_EQ(bBefore, ReadFileBytes(b + "Zamkowiec.cfg"));
    const std::string aFile = ReadFileBytes(a + "Zamkowiec.cfg");
    EXPECT_NE(std::string::npos, aFile.find("Niekodowana_str = <A>\r\n")) << aFile;
    EXPECT_NE(std::string::npos, aFile.find("[1002]\r\nActive = true\r\n")) << aFile;

    // B in use: its path, its marker, its switch.
    EXPECT_EQ(b, Paths().profileDir);
    EXPECT_EQ("<B>" + kPlain, RewriteIncomingText(kPlain, kBartek).text);
    const OutgoingText reply = RewriteOutgoingText("odpowiedz", kBartek, TextLimits{});
    EXPECT_TRUE(reply.changed);
    EXPECT_EQ(EncryptedTextLength(9), reply.text.size()) << reply.text;
}

// A message encrypted to a profile's own key decrypts in that profile, also
// right after a switch from a profile with another key pair (the private key
// of the profile left is not kept), and while a switch to another profile
// waits in its box (the profile left still decrypts with its own key).
TEST_F(ProfileSnapshotTest, EachProfileDecryptsWithItsOwnPrivateKey) {
    Start();
    const std::string a = KeyedProfile("a", "<A>", true);
    const std::string b = KeyedProfile("b", "<B>", true);
    const std::string c = KeyedProfile("c", "<C>", false);
    // Each message under a session key of its own, so that none opens under
    // a key the cache kept from another.
    std::uint8_t next = 0;
    const auto encryptedTo = [&next](const std::string& profile, const std::string& text) {
        const UniquePkey key = LoadPublicKey(KeyDirectoryFor(profile) + "pub.pem");
        SessionKey session{};
        session.fill(++next);
        std::array<char, 4000> out{};
        const int n = EncryptWithSessionKey(key.get(), session, text, out);
        return std::string(out.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    };

    ProfileChangeHandler(a.c_str());
    EXPECT_EQ("dla A", RewriteIncomingText(encryptedTo(a, "dla A"), kBartek).text);
    ProfileChangeHandler(b.c_str());
    EXPECT_EQ("dla B", RewriteIncomingText(encryptedTo(b, "dla B"), kBartek).text);

    std::string inBox;
    m_platform.messageBoxes.OnShow([&](const FakeMessageBoxes::Box&) {
        inBox = RewriteIncomingText(encryptedTo(b, "nadal B"), kBartek).text;
    });
    ProfileChangeHandler(c.c_str());
    m_platform.messageBoxes.OnShow(nullptr);
    EXPECT_EQ("nadal B", inBox);
    EXPECT_EQ("dla C", RewriteIncomingText(encryptedTo(c, "dla C"), kBartek).text);
    // B's messages no longer decrypt: in clear, behind C's marker.
    const std::string forB = encryptedTo(b, "nie dla C");
    EXPECT_EQ("<C>" + forB, RewriteIncomingText(forB, kBartek).text);
}

// A switch reported from inside the key generation's box of another (the
// messenger's loop runs in it) is the later report: its profile is the one
// in use afterwards, and the switch it interrupted publishes nothing.
TEST_F(ProfileSnapshotTest, ASwitchReportedInsideTheBoxOfAnotherWins) {
    Start();
    const std::string a = KeyedProfile("a", "<A>", true);
    const std::string b = KeyedProfile("b", "<B>", false);
    const std::string c = KeyedProfile("c", "<C>", true);
    ProfileChangeHandler(a.c_str());
    bool reported = false;
    m_platform.messageBoxes.OnShow([&](const FakeMessageBoxes::Box&) {
        if (!reported) {
            reported = true;
            ProfileChangeHandler(c.c_str());
        }
    });
    ProfileChangeHandler(b.c_str());
    m_platform.messageBoxes.OnShow(nullptr);
    EXPECT_EQ(c, Paths().profileDir);
    EXPECT_EQ("<C>" + kPlain, RewriteIncomingText(kPlain, kBartek).text);
}

// A contact renamed in another profile leaves that profile's record (its
// name, its number) in the table; back in the first profile the user's
// choice for the contact is what that profile's file keeps for its number,
// whichever record the table happens to list last.
TEST_F(ProfileSnapshotTest, ARecordOfAnotherProfileDoesNotOverrideTheSwitchSaved) {
    Start();
    // The renamed contact's key listed after "Ala" in the table.
    std::string renamed;
    for (const char* candidate : {"Zbyszek Ala", "Zbyszek", "Ala Z", "Z Ala", "Ala 2", "Alicja",
                                  "Ala B", "Ala C", "Ala D", "Ala E", "Ala F", "Ala G"}) {
        if (ContactTable::BucketOf(candidate) > ContactTable::BucketOf("Ala")) {
            renamed = candidate;
            break;
        }
    }
    ASSERT_FALSE(renamed.empty());
    const std::string a =
        MakeProfile("a", {{"Ala", "1001"}}, "[Main]\r\nActive = 1\r\n[1001]\r\nActive = true\r\n");
    const std::string c = MakeProfile("c", {{renamed, "1001"}},
                                      "[Main]\r\nActive = 1\r\n[1001]\r\nActive = true\r\n");
    ProfileChangeHandler(a.c_str());
    ProfileChangeHandler(c.c_str());
    ProfileChangeHandler(a.c_str());
    ASSERT_EQ(a, Paths().profileDir);

    // In A the user stops encrypting to Ala; the file says so.
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        ContactEntry& ala = state.contacts.FindOrCreate("Ala");
        ASSERT_EQ(1001u, ala.uin);
        ala.encrypt = false;
    }
    ASSERT_TRUE(SaveSettings());
    const std::string file = ReadFileBytes(a + "Zamkowiec.cfg");
    EXPECT_NE(std::string::npos, file.find("[1001]\r\nActive = false\r\n")) << file;
    EXPECT_EQ(std::string::npos, file.find("[1001]\r\nActive = true\r\n")) << file;
}

// The user chooses "Nie szyfruj do Bartek" in A just as a switch to B, whose
// file encrypts to him, is published: the switch lands between the command's
// store and its repaint (here inside the repaint's window call, as a message
// the window's thread handles meanwhile). The chat window ends showing B's
// switch for him, the closed padlock and 1356, not the one chosen in A.
TEST_F(ProfileSnapshotTest, AChatCommandOvertakenByASwitchLeavesTheNextProfilesPadlock) {
    Start();
    const std::string a = KeyedProfile("a", "<A>", true);
    const std::string b = KeyedProfile("b", "<B>", true);
    ProfileChangeHandler(a.c_str());
    FakeWindows& windows = m_platform.windows;
    const WindowHandle chat = windows.AddChatWindow(ForeignIcon(1));
    SetWindowTextHook(chat, "Bartek (1002)");
    windows.SetWindowAtPoint(windows.Add("RICHEDIT", {}, chat, 1021));
    ASSERT_EQ(FakeIcons::HandleFor(9013), windows.Get(chat).smallIcon);

    bool switched = false;
    windows.OnSetIcons([&](WindowHandle, IconHandle icon) {
        if (!switched && icon == FakeIcons::HandleFor(9010)) {
            switched = true;
            ProfileChangeHandler(b.c_str());
        }
    });
    const host::TrackPopupMenuFn underlying = g_underlyingTrackPopupMenu;
    g_underlyingTrackPopupMenu = &ChooseDontEncrypt;
    EXPECT_EQ(0,
              TrackPopupMenuHook(FakeMenus::SomeMenu(1), kTpmReturnCmd, 5, 5, 0, nullptr, nullptr));
    g_underlyingTrackPopupMenu = underlying;
    windows.OnSetIcons(nullptr);

    ASSERT_TRUE(switched);
    ASSERT_EQ(b, Paths().profileDir);
    ASSERT_TRUE(Record("Bartek")->encrypt);
    EXPECT_EQ(FakeIcons::HandleFor(9013), windows.Get(chat).smallIcon);
    EXPECT_EQ(1356, windows.Get(windows.Child(chat, 1022)).limit);
}

// A text to Bartek decided under A's padlock meets the publication of B
// before the cipher takes it up: it is sealed to A's key of his, never sent
// in clear for want of a key in B nor sealed to the key B holds for him.
TEST_F(ProfileSnapshotTest, ASendDecidedUnderThePadlockIsSealedForItsProfileAcrossASwitch) {
    Start();
    const std::string a = KeyedProfile("a", "<A>", true);
    const std::string b = KeyedProfile("b", "<B>", true);
    // Bartek's key in A, and another one in B (or none).
    const auto writeBartekKey = [](const std::string& profile, EVP_PKEY* key) {
        std::string pem;
        ASSERT_TRUE(EncodePublicKeyPem(key, pem));
        WriteFileBytes(KeyDirectoryFor(profile) + "1002.pem", pem);
    };
    writeBartekKey(a, OwnKey("bartek in a"));
    TextLimits limits;
    limits.clear = 3;  // a text in clear would be cut
    for (const bool keyInB : {true, false}) {
        SCOPED_TRACE(keyInB ? "another key of his in B" : "no key of his in B");
        if (keyInB) {
            writeBartekKey(b, OwnKey("bartek in b"));
        } else {
            std::filesystem::remove(KeyDirectoryFor(b) + "1002.pem");
        }
        ProfileChangeHandler(a.c_str());
        const SendDecision decision = DecideSend(kBartek);
        ASSERT_TRUE(decision.encrypt);
        ProfileChangeHandler(b.c_str());
        ASSERT_EQ(b, Paths().profileDir);

        const OutgoingText sent = RewriteOutgoingText("tajne", decision, limits);
        EXPECT_TRUE(sent.changed);
        ASSERT_EQ(EncryptedTextLength(5), sent.text.size()) << sent.text;
        std::array<char, 4000> plain{};
        EXPECT_EQ(5, DecryptWithPrivateKey(OwnKey("bartek in a"), sent.text, plain));
        EXPECT_EQ("tajne", std::string(plain.data()));
        // B's own sends to him go its own way.
        const OutgoingText inB = RewriteOutgoingText("tajne", kBartek, limits);
        EXPECT_EQ(keyInB ? EncryptedTextLength(5) : 3u, inB.text.size());
    }
}

#if !defined(_WIN32)
// The two tests below hold a switch inside a file read: the file is a named
// pipe, which only POSIX offers.

// A decryption that began in A reads A's private key while a switch to B is
// published. The message it opens is A's; the session key in it must not
// serve B afterwards: a later message under the same session key, still
// encrypted to A's key, does not decrypt in B. (A's private key is a pipe
// here, so that the switch lands while the decryption reads it.)
TEST_F(ProfileSnapshotTest, ASessionOpenedWithTheLeftProfilesKeyDoesNotServeTheNext) {
    Start();
    const std::string a = KeyedProfile("a", "<A>", true);
    const std::string b = KeyedProfile("b", "<B>", true);
    const auto encryptedTo = [](const std::string& profile, const std::string& text) {
        const UniquePkey key = LoadPublicKey(KeyDirectoryFor(profile) + "pub.pem");
        SessionKey session{};
        session.fill(0x5a);  // one session key for both messages, as a sender keeps it
        std::array<char, 4000> out{};
        const int n = EncryptWithSessionKey(key.get(), session, text, out);
        return std::string(out.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    ProfileChangeHandler(a.c_str());
    const std::string privatePath = KeyDirectoryFor(a) + "private.pem";
    const std::string privatePem = ReadFileBytes(privatePath);
    ASSERT_FALSE(privatePem.empty());
    ASSERT_EQ(0, ::unlink(privatePath.c_str()));
    ASSERT_EQ(0, ::mkfifo(privatePath.c_str(), 0600));

    const std::string first = encryptedTo(a, "pierwsza");
    std::string shownFirst;
    std::thread reader([&] { shownFirst = RewriteIncomingText(first, kBartek).text; });
    // Open for writing returns once the reader has opened the key to read it.
    const int pipe = ::open(privatePath.c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0);
    ProfileChangeHandler(b.c_str());
    ASSERT_EQ(static_cast<ssize_t>(privatePem.size()),
              ::write(pipe, privatePem.data(), privatePem.size()));
    ::close(pipe);
    reader.join();
    EXPECT_EQ("pierwsza", shownFirst);

    ASSERT_EQ(b, Paths().profileDir);
    const std::string second = encryptedTo(a, "druga");
    EXPECT_EQ("<B>" + second, RewriteIncomingText(second, kBartek).text);
}

// A text to Bartek sent in A, whose padlock was shown, meets a switch to B
// (which holds no key of his) while A's key file of his is read: it goes out
// encrypted, to the key of the profile it was sent in, never in clear.
// (Bartek's key file in A is a pipe, so that the switch lands during the read.)
TEST_F(ProfileSnapshotTest, ATextSentUnderThePadlockDoesNotGoOutInClearAcrossASwitch) {
    Start();
    const std::string a = KeyedProfile("a", "<A>", true);
    const std::string b = MakeProfile("b", {{"Bartek", "1002"}}, Settings("<B>"), true);
    ProfileChangeHandler(a.c_str());
    const std::string keyPath = KeyDirectoryFor(a) + "1002.pem";
    const std::string keyPem = ReadFileBytes(keyPath);
    ASSERT_FALSE(keyPem.empty());
    ASSERT_EQ(0, ::unlink(keyPath.c_str()));
    ASSERT_EQ(0, ::mkfifo(keyPath.c_str(), 0600));

    OutgoingText sent;
    std::thread sender([&] { sent = RewriteOutgoingText("tajne", kBartek, TextLimits{}); });
    const int pipe = ::open(keyPath.c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0);
    ProfileChangeHandler(b.c_str());
    ASSERT_EQ(static_cast<ssize_t>(keyPem.size()), ::write(pipe, keyPem.data(), keyPem.size()));
    ::close(pipe);
    sender.join();
    ASSERT_EQ(b, Paths().profileDir);
    EXPECT_TRUE(sent.changed);
    EXPECT_EQ(EncryptedTextLength(5), sent.text.size()) << sent.text;
}

// A text in clear from Bartek, to whom A does not encrypt, is being handled
// (its decryption reading A's private key) while a switch to B publishes B's
// marker: the text is shown as it came, without B's marker, which belongs to
// B's contacts. (A's private key is a pipe, so that the switch lands during
// the read.)
TEST_F(ProfileSnapshotTest, ASwitchDuringADecryptionPutsNoMarkerInFrontOfItsText) {
    Start();
    const std::string a = MakeProfile("a", {{"Bartek", "1002"}}, "[Main]\r\nActive = 1\r\n", true);
    const std::string b = KeyedProfile("b", "<B>", true);
    ProfileChangeHandler(a.c_str());
    const std::string privatePath = KeyDirectoryFor(a) + "private.pem";
    ASSERT_EQ(0, ::unlink(privatePath.c_str()));
    ASSERT_EQ(0, ::mkfifo(privatePath.c_str(), 0600));

    std::string shown;
    std::thread reader([&] { shown = RewriteIncomingText(kPlain, kBartek).text; });
    const int pipe = ::open(privatePath.c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0);
    ProfileChangeHandler(b.c_str());
    ::close(pipe);
    reader.join();
    ASSERT_EQ(b, Paths().profileDir);
    EXPECT_EQ(kPlain, shown);
    EXPECT_EQ("<B>" + kPlain, RewriteIncomingText(kPlain, kBartek).text);
}

#endif  // !_WIN32

}  // namespace
}  // namespace zk::test
