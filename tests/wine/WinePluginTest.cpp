// zamkowiec.dll in the Windows testbed under wine64 and Xvfb: the real plugin
// loaded by the stand-in host into real Windows messengers, its hooks reached
// through the messenger's patched import table, its padlocks and input limits
// set on real chat dialogs, its context-menu commands chosen in real popup
// menus, and its messages encrypted on their way through the native relay.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChatE2eScenarios.h"
#include "ChatE2eSession.h"
#include "PluginStateFixture.h"
#include "RelayProcess.h"
#include "WineHarness.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "host/HostCore.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

const auto* const kWine = ::testing::AddGlobalTestEnvironment(new test::WineEnvironment);

class WinePlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test::TheWindowsTestbed().plugin.empty()) {
            GTEST_SKIP() << "the Windows tree " << test::TheWindowsTestbed().buildTree
                         << " builds no zamkowiec.dll";
        }
    }

    // A profile directory with a settings file that sets "Active", and the
    // test public key as the key file of each of `keysOf`.
    fs::path MakeProfile(const std::string& name, const std::vector<std::string>& keysOf = {},
                         int active = 1) const {
        const fs::path profile = m_dir.path() / name;
        fs::create_directories(profile / "keys");
        test::WriteFileBytes((profile / "Zamkowiec.cfg").string(),
                             "[Main]\r\nActive = " + std::to_string(active) + "\r\n");
        for (const std::string& number : keysOf) {
            test::WriteFileBytes((profile / "keys" / (number + ".pem")).string(),
                                 test::TestPublicKeyPem());
        }
        return profile;
    }

    // The messenger's command line: the profile, the plugin's folder, then `more`.
    static std::vector<std::string> Arguments(const fs::path& profile,
                                              const std::vector<std::string>& more) {
        return test::ArgumentsWithPlugin(profile, more);
    }

    test::TempDir m_dir;
};

std::string FingerprintOfFile(const fs::path& path) {
    const UniquePkey key = ParsePublicKeyPem(test::ReadFileBytes(path.string()));
    return key ? FingerprintOfKey(key.get()) : std::string("(no key)");
}

// The texts of the chat messages (class 8) that the relay took from `client`
// for `to`, as its log shows them.
std::vector<std::string> LoggedTexts(const fs::path& log, int client, int to) {
    std::vector<std::string> texts;
    std::istringstream lines(test::ReadFileBytes(log.string()));
    const std::regex pattern("^in client=" + std::to_string(client) +
                             " type=0x0b length=[0-9]+ to=" + std::to_string(to) +
                             " seq=[0-9]+ class=8 text=([^ ]*) options=");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) {
            texts.push_back(match[1]);
        }
    }
    return texts;
}

TEST_F(WinePlugin, LoadsIntoTheHostAndRefusesWithoutIt) {
    {
        test::WineMessenger messenger(Arguments(MakeProfile("hosted"), {"--notifier"}));
        ASSERT_TRUE(messenger.Running());
        EXPECT_EQ("ok 1 \"zamkowiec.dll\"", messenger.Ask("plugins"));
        // The five hooks, in the plugin's order, each patched into the
        // messenger's import table.
        EXPECT_EQ(
            "ok 5 wsock32.dll recv wsock32.dll send user32.dll SetWindowTextA user32.dll "
            "MessageBoxA user32.dll TrackPopupMenu",
            messenger.Ask("hooks"));
        // Its item in the main window's menu, checked while the plugin is active.
        EXPECT_EQ("ok 1 \"Zamkowiec\" checked", messenger.Ask("menu"));
        EXPECT_EQ("ok 1 Notifier \"Generacja 1024 bitowych kluczy RSA\" 1",
                  messenger.Ask("notices"));
        EXPECT_EQ("ok", messenger.Ask("quit"));
        EXPECT_EQ(0, messenger.Finish());
    }
    {
        test::WineMessenger messenger(
            Arguments(MakeProfile("alone"), {"--notifier", "--without-host"}));
        ASSERT_TRUE(messenger.Running());
        EXPECT_EQ("ok 0", messenger.Ask("plugins"));
        // DllMain failed: ERROR_DLL_INIT_FAILED.
        EXPECT_EQ("ok 1 \"zamkowiec.dll\" 1114", messenger.Ask("pluginerrors"));
        EXPECT_EQ("ok 0", messenger.Ask("notices"));
        EXPECT_EQ("ok", messenger.Ask("quit"));
        EXPECT_EQ(0, messenger.Finish());
    }
}

// A host that reports the profile from inside the plugin's registration, as
// one that loads the plugin after the login may: on Windows from inside
// LoadLibrary, under the loader lock. The plugin sets the profile up once its
// start is complete, on a thread of its own: the key pair is made and
// announced and the menu item checked, with no profile reported otherwise.
TEST_F(WinePlugin, AProfileReportedWhileStartingIsSetUpAfterTheStart) {
    const fs::path profile = MakeProfile("early");
    const std::string plugins =
        test::WindowsPath(fs::path(test::TheWindowsTestbed().plugin).parent_path());
    ASSERT_EQ(0, ::setenv(testbed::kProfileAtRegistrationVariable,
                          (test::WindowsPath(profile) + "\\").c_str(), 1));
    test::WineMessenger messenger({"--plugins", plugins, "--notifier"});
    ASSERT_EQ(0, ::unsetenv(testbed::kProfileAtRegistrationVariable));
    ASSERT_TRUE(messenger.Running());
    EXPECT_EQ("ok 1 \"zamkowiec.dll\"", messenger.Ask("plugins"));
    std::string menu;
    for (int tries = 0; tries < 300 && menu != "ok 1 \"Zamkowiec\" checked"; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        menu = messenger.Ask("menu");
    }
    EXPECT_EQ("ok 1 \"Zamkowiec\" checked", menu);
    EXPECT_EQ("ok 1 Notifier \"Generacja 1024 bitowych kluczy RSA\" 1", messenger.Ask("notices"));
    EXPECT_TRUE(fs::exists(profile / "keys" / "private.pem"));
    EXPECT_TRUE(fs::exists(profile / "keys" / "pub.pem"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// The host unloads its plugins and loads them again while the messenger runs.
// Once started, the plugin stays in the process for good: a host may leave
// its hooks in place, and an unloaded library would leave them pointing at
// nothing. So the reload hands the host the same library, still loaded, and
// Windows runs none of its code again: the host, which took back the menu
// item, the hooks and the callbacks at the unload, gets none of them back,
// and the messenger goes on without the plugin and ends cleanly.
TEST_F(WinePlugin, AReloadByTheHostGetsTheLibraryThatStayedLoaded) {
    test::WineMessenger messenger(
        Arguments(MakeProfile("reloaded"), {"--notifier", "--contact", "Ala=123"}));
    ASSERT_TRUE(messenger.Running());
    EXPECT_EQ("ok 1 \"Zamkowiec\" checked", messenger.Ask("menu"));
    EXPECT_EQ("ok", messenger.Ask("plugins reload"));
    EXPECT_EQ("ok 1 \"zamkowiec.dll\"", messenger.Ask("plugins"));
    EXPECT_EQ("ok 0", messenger.Ask("pluginerrors"));
    EXPECT_EQ("ok 0", messenger.Ask("menu"));
    // Nothing of the plugin runs: a chat opens with the messenger's own icon.
    const std::string chat = messenger.AskWords("open 123").at(1);
    EXPECT_EQ("ok neutral", messenger.Ask("icon " + chat));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// The messenger's own items, then the plugin's (protocol texts are UTF-8).
std::string ChatMenu(const char* dontEncryptState, const char* decryptState) {
    return std::string(" 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" - 0 \"\" separator") +
           " 1333 \"Wyślij mój klucz\" -" + " 1334 \"Nie szyfruj do Ala\" " + dontEncryptState +
           " 1335 \"Odszyfruj zawartość schowka\" " + decryptState;
}

// Choosing "Nie szyfruj do Ala" in the chat's real context menu switches
// encryption to Ala on and off: the dialog's padlock (small and big icon) and
// the input control's limit follow, and the settings file keeps the switch.
TEST_F(WinePlugin, DontEncryptTogglesThePadlockAndTheLimit) {
    const fs::path profile = MakeProfile("profile", {"123"});
    test::WineMessenger messenger(Arguments(profile, {"--contact", "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    ASSERT_EQ("ok", messenger.Ask("clipboard clear"));
    const std::string chat = messenger.AskWords("open 123").at(1);
    ASSERT_EQ("ok \"Ala (123)\"", messenger.Ask("title " + chat));
    ASSERT_EQ("ok 9010", messenger.Ask("icon " + chat));
    ASSERT_EQ("ok 2000", messenger.Ask("limit " + chat));

    struct Step {
        const char* shownState;  // of item 1334 in the menu the user chose from
        const char* icon;
        const char* limit;
        const char* saved;
    };
    const Step steps[] = {
        {"checked", "ok 9013", "ok 1356", "[123]\r\nActive = true\r\n"},
        {"-", "ok 9010", "ok 2000", "[123]\r\nActive = false\r\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.icon);
        EXPECT_EQ("ok", messenger.Ask("answer menu 1334"));
        // The messenger does not see the plugin's command.
        EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat + " history"));
        EXPECT_EQ("ok 1334 6" + ChatMenu(step.shownState, "grayed"), messenger.Ask("lastmenu"));
        EXPECT_EQ(step.icon, messenger.Ask("icon " + chat));
        EXPECT_EQ(step.icon, messenger.Ask("icon " + chat + " big"));
        EXPECT_EQ(step.limit, messenger.Ask("limit " + chat));
        EXPECT_NE(std::string::npos,
                  test::ReadFileBytes((profile / "Zamkowiec.cfg").string()).find(step.saved));
    }
    // Typing stops at the limit the plugin set.
    EXPECT_EQ("ok", messenger.Ask("answer menu 1334"));
    EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat));
    EXPECT_EQ("ok 1356", messenger.Ask("type " + chat + " \"" + std::string(1400, 'x') + "\""));
    // The messenger's own items still work, and the menu over the input
    // control is the messenger's alone.
    EXPECT_EQ("ok", messenger.Ask("answer menu 57642"));
    EXPECT_EQ("ok 57642", messenger.Ask("rightclick " + chat + " history"));
    EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat + " input"));
    EXPECT_EQ("ok 0 2 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" -", messenger.Ask("lastmenu"));
    EXPECT_EQ("ok 0", messenger.Ask("boxes"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// Without Ala's key the switch stays off: a box tells the user what to do,
// then a notice follows, and the chat keeps the messenger's own icon.
TEST_F(WinePlugin, DontEncryptWithoutTheKeyWarns) {
    test::WineMessenger messenger(
        Arguments(MakeProfile("profile"), {"--contact", "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string chat = messenger.AskWords("open 123").at(1);
    EXPECT_EQ("ok", messenger.Ask("answer menu 1334"));
    EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat));
    EXPECT_EQ(
        "ok 1 \"Poproś rozmówce o przysłanie swojego klucza publicznego (opcja z menu "
        "kontekstowego wywoływanego prawym klawiszem myszy w oknie rozmowy\" \"Nie można "
        "szyfrować do tej osoby bez posiadania jej klucza publicznego\" 0 1",
        messenger.Ask("boxes"));
    EXPECT_EQ(
        "ok 2 Notifier \"Generacja 1024 bitowych kluczy RSA\" 1 Notifier \"ZAMKOWIEC: brak "
        "klucza publicznego\" 1",
        messenger.Ask("notices"));
    EXPECT_EQ("ok neutral", messenger.Ask("icon " + chat));
    EXPECT_EQ("ok 2000", messenger.Ask("limit " + chat));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// Each chat of the messenger has a small icon of its own, destroyed with the
// chat. The neutral icon the plugin took from the first chat stays the
// plugin's own copy: the chats opened after that one closed show it whole.
TEST_F(WinePlugin, NeutralIconOutlivesTheChatItCameFrom) {
    test::WineMessenger messenger(
        Arguments(MakeProfile("profile"), {"--contact", "Ala=123", "--contact", "Ola=456"}));
    ASSERT_TRUE(messenger.Running());
    const std::string first = messenger.AskWords("open 123").at(1);
    EXPECT_EQ("ok neutral", messenger.Ask("icon " + first));
    EXPECT_EQ("ok", messenger.Ask("close " + first));
    for (const char* number : {"456", "123"}) {
        SCOPED_TRACE(number);
        const std::string chat = messenger.AskWords(std::string("open ") + number).at(1);
        EXPECT_EQ("ok neutral", messenger.Ask("icon " + chat));
    }
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// The messenger's warning about its 2000-character limit, shown through
// MessageBoxA, becomes the plugin's, with the messenger's buttons and the
// user's answer; other boxes pass unchanged. Whether the plugin is active or not.
TEST_F(WinePlugin, LengthWarningIsReplaced) {
    for (const int active : {1, 0}) {
        SCOPED_TRACE(active);
        test::WineMessenger messenger(
            Arguments(MakeProfile("profile" + std::to_string(active), {}, active), {"--notifier"}));
        ASSERT_TRUE(messenger.Running());
        EXPECT_EQ("ok", messenger.Ask("answer box no"));
        // MB_YESNO | MB_ICONWARNING
        EXPECT_EQ("ok 7", messenger.Ask("messagebox \"Wiadomość może mieć najwyżej 2000 znaków\" "
                                        "\"Gadu-Gadu\" 52"));
        EXPECT_EQ("ok 1", messenger.Ask("messagebox \"Wiadomość jest za długa\" \"Gadu-Gadu\" 48"));
        EXPECT_EQ(
            "ok 2 \"Tekst nie może być dłuższy niż 1356 znaków\" \"Zamkowiec\" 52 7 "
            "\"Wiadomość jest za długa\" \"Gadu-Gadu\" 48 1",
            messenger.Ask("boxes"));
        EXPECT_EQ("ok", messenger.Ask("quit"));
        EXPECT_EQ(0, messenger.Finish());
    }
}

// ---- Messengers with a server connection, once per way they read it ----

class WinePluginChat : public WinePlugin, public test::ReadingMode {
  protected:
    // Conversations of the shared scenarios between Windows messengers.
    test::Options Chat() const {
        test::Options options;
        options.messenger = Reading();
        options.launch = test::WineMessengerWithPlugin;
        options.messengerPath = [](const fs::path& path) { return test::WindowsPath(path); };
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Reading, WinePluginChat, testing::ValuesIn(test::kWineReadingModes),
                         test::ReadingModeName);

// Two Windows messengers with the plugin: the users send each other their
// public keys from the chat's context menu, encryption switches on (padlock,
// limit), messages with Polish letters go both ways, only ciphertext crosses
// the relay, and a message copied from the wire decrypts from the clipboard
// with the user's own key.
TEST_P(WinePluginChat, KeysExchangedThroughTheMenuAndChatEncrypted) {
    const fs::path log = m_dir.path() / "relay.log";
    test::RelayProcess relay({"--log", log.string()});
    ASSERT_TRUE(relay.Running());
    const fs::path alaProfile = MakeProfile("ala");
    const fs::path bartekProfile = MakeProfile("bartek");
    test::WineMessenger ala(
        Arguments(alaProfile, {"--contact", "Bartek=1002", "--server", relay.Address(), "--number",
                               "1001", "--notifier", "--reading", GetParam()}));
    test::WineMessenger bartek(
        Arguments(bartekProfile, {"--contact", "Ala=1001", "--server", relay.Address(), "--number",
                                  "1002", "--notifier", "--reading", GetParam()}));
    ASSERT_EQ("ok connected 1001", ala.Ask("connection"));
    ASSERT_EQ("ok connected 1002", bartek.Ask("connection"));
    ASSERT_EQ("ok", ala.Ask("clipboard clear"));
    const std::string alaChat = ala.AskWords("open 1002").at(1);
    const std::string bartekChat = bartek.AskWords("open 1001").at(1);
    EXPECT_EQ("ok neutral", ala.Ask("icon " + alaChat));

    // Each sends the other its key: "Wyślij mój klucz". The key goes straight
    // onto the socket, so the sender's history does not show it; the
    // receiver's plugin stores it and shows its notice instead.
    for (auto [from, chat, to, number] : {std::tuple{&ala, alaChat, &bartek, "1001"},
                                          std::tuple{&bartek, bartekChat, &ala, "1002"}}) {
        SCOPED_TRACE(number);
        EXPECT_EQ("ok", from->Ask("answer menu 1333"));
        EXPECT_EQ("ok 0", from->Ask("rightclick " + chat));
        const auto notice = to->WaitForLine(std::string("message ") + number + " ");
        ASSERT_TRUE(notice.has_value()) << from->Ask("lastmenu");
        EXPECT_NE(std::string::npos, notice->find("*** Odebrano i zapisano klucz publiczny."))
            << *notice;
    }
    EXPECT_EQ("ok \"\"", ala.Ask("input " + alaChat));
    EXPECT_EQ(FingerprintOfFile(alaProfile / "keys" / "pub.pem"),
              FingerprintOfFile(bartekProfile / "keys" / "1001.pem"));
    EXPECT_EQ(FingerprintOfFile(bartekProfile / "keys" / "pub.pem"),
              FingerprintOfFile(alaProfile / "keys" / "1002.pem"));
    // The key switched encryption on: padlock and the shorter limit.
    for (auto [messenger, chat] : {std::pair{&ala, alaChat}, std::pair{&bartek, bartekChat}}) {
        EXPECT_EQ("ok 9013", messenger->Ask("icon " + chat));
        EXPECT_EQ("ok 1356", messenger->Ask("limit " + chat));
    }

    // Bartek writes first (his message carries the session key for Ala's
    // key), then Ala answers.
    const std::string toAla = "Cześć Ala! Zażółć gęślą jaźń.";
    const std::string toBartek = "Hej Bartku, dotarło: „szyfrowane” — 100%.";
    EXPECT_EQ("ok 29", bartek.Ask("type " + bartekChat + " \"" + toAla + "\""));
    EXPECT_EQ("ok 1", bartek.Ask("send " + bartekChat));
    EXPECT_EQ("message 1002 \"" + toAla + "\" 8 1 -",
              ala.WaitForLine("message 1002 ").value_or(""));
    EXPECT_EQ("ok 41", ala.Ask("type " + alaChat + " \"" + toBartek + "\""));
    EXPECT_EQ("ok 1", ala.Ask("send " + alaChat));
    EXPECT_EQ("message 1001 \"" + toBartek + "\" 8 1 -",
              bartek.WaitForLine("message 1001 ").value_or(""));
    const std::string history = ala.Ask("history " + alaChat);
    EXPECT_NE(std::string::npos, history.find("Bartek (1002): " + toAla + "\\r\\nJa: " + toBartek))
        << history;

    // Only Base64 crossed the relay: the log shows any other byte as \xHH.
    const std::vector<std::string> fromBartek = LoggedTexts(log, 1002, 1001);
    const std::vector<std::string> fromAla = LoggedTexts(log, 1001, 1002);
    ASSERT_EQ(1u, fromBartek.size());
    ASSERT_EQ(1u, fromAla.size());
    for (const std::string& text : {fromBartek[0], fromAla[0]}) {
        EXPECT_GT(text.size(), 192u);
        EXPECT_EQ(std::string::npos, text.find('\\')) << text;
    }

    // Ala copies Bartek's message as it crossed the wire and decrypts it from
    // the clipboard with her own key: "Odszyfruj zawartość schowka".
    ASSERT_EQ("ok", ala.Ask("clipboard set \"" + fromBartek[0] + "\""));
    EXPECT_EQ("ok", ala.Ask("answer menu 1335"));
    EXPECT_EQ("ok 0", ala.Ask("rightclick " + alaChat));
    EXPECT_EQ(
        "ok 1335 6 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" - 0 \"\" separator"
        " 1333 \"Wyślij mój klucz\" - 1334 \"Nie szyfruj do Bartek\" -"
        " 1335 \"Odszyfruj zawartość schowka\" -",
        ala.Ask("lastmenu"));
    EXPECT_EQ("ok 1 \"" + toAla + "\" \"Wiadomość odszyfrowana kluczem prywatnym\" 0 1",
              ala.Ask("boxes"));

    EXPECT_EQ("ok", ala.Ask("quit"));
    EXPECT_EQ("ok", bartek.Ask("quit"));
    EXPECT_EQ(0, ala.Finish());
    EXPECT_EQ(0, bartek.Finish());
}

// The relay writes in random pieces with pauses: each of a few hundred
// encrypted messages arrives once, whole, in order. (Fewer with the reader
// thread, whose reads the native tests try with as many.)
TEST_P(WinePluginChat, FragmentedDeliveryBringsEveryMessageOnceInOrder) {
    test::FragmentedDelivery(Chat(), ReadsOnTheWindowThread() ? 300 : 100);
}

// The relay closes Bartek's connection inside an encrypted message: nothing
// of it shows, and after a new login the next message arrives decrypted.
TEST_P(WinePluginChat, AConnectionClosedInsideAMessageShowsNothingHalf) {
    test::ConnectionClosedInsideAMessage(Chat());
}

// Bartek's messenger gives up its connection while a message body is still
// arriving and connects again with the same socket handle: the login
// completes and the next message arrives decrypted.
TEST_P(WinePluginChat, ConnectedAgainWhileAMessageArrives) {
    test::ConnectedAgainWhileAMessageArrives(Chat());
}

// The box that tells Ala her plugin could not store Bartek's key stays open
// while Bartek writes on, encrypted and in clear; reading in its window
// procedure, the messenger shows each message meanwhile (the plugin's receive
// hook runs again from inside its own box). Every message is shown once, in
// order, and both go on chatting.
TEST_P(WinePluginChat, MessagesArriveWhileTheKeyFileBoxIsOpen) {
    test::MessagesArriveWhileABoxIsOpen(Chat(), ReadsOnTheWindowThread());
}

// Ala's switch to a second profile waits in its key generation's box, a
// real modal box of the window thread, while Bartek's key and a text arrive
// and Ala chooses "Nie szyfruj do Bartek" in their chat (the box is modal
// only to its owner, so the chat stays usable): all of it belongs to the
// profile left, whose file alone changes, and the second profile comes into
// use whole: its padlock, its marker, Ala's text encrypted on the wire.
TEST_P(WinePluginChat, SwitchWaitsInItsKeyGenerationBox) {
    test::SwitchWaitsInItsKeyGenerationBox(Chat());
}

// Bartek's key arrives while Ala's settings file cannot be replaced (a
// directory in its place): the box that says so comes once, after the receive
// hook has let go of the socket; reading in its window procedure, the
// messenger reads on from inside it. Key and switch are kept.
TEST_P(WinePluginChat, KeyArrivesWhileTheSettingsCannotBeSaved) {
    test::KeyArrivesWhileTheSettingsCannotBeSaved(Chat(), ReadsOnTheWindowThread());
}

// Another program holding a file open without delete sharing, as an
// on-access virus scanner or an indexer does a moment after every close:
// messenger.exe --hold-file, a process of its own.
class FileHolder {
  public:
    explicit FileHolder(const fs::path& file)
        : m_program({"--hold-file", test::WindowsPath(file)}) {}
    ~FileHolder() {
        (void)m_program.Ask("quit");
        (void)m_program.Finish();
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Holding() { return m_program.Ask("held") == "ok"; }
    void Release() { EXPECT_EQ("ok", m_program.Ask("release")); }

  private:
    test::WineMessenger m_program;
};

// Another program holds Ala's settings file open for good while Bartek's key
// arrives: after the plugin's bounded wait, the same one box, the settings
// file as it was, no temporary left; key and switch kept.
TEST_P(WinePluginChat, KeyArrivesWhileAnotherProgramHoldsTheSettings) {
    auto holder = std::make_shared<std::unique_ptr<FileHolder>>();
    test::SettingsObstacle obstacle;
    obstacle.put = [holder](const fs::path& settings) {
        *holder = std::make_unique<FileHolder>(settings);
        ASSERT_TRUE((*holder)->Holding());
    };
    obstacle.remove = [holder] { holder->reset(); };
    test::KeyArrivesWhileTheSettingsCannotBeSaved(Chat(), ReadsOnTheWindowThread(), obstacle);
}

// The same program lets go of the settings file a moment later, as a scanner
// does: the plugin waits for it, and the key is stored and the settings saved
// without a box.
TEST_F(WinePlugin, KeyStoredWhenAnotherProgramLetsGoOfTheSettingsInAMoment) {
    test::Options options;
    options.messenger = {"--reading", "async"};
    options.launch = test::WineMessengerWithPlugin;
    test::Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    test::User& ala = talk.ala;
    test::User& bartek = talk.bartek;
    const fs::path settings = fs::path(ala.profile) / "Zamkowiec.cfg";
    const std::string settingsBefore = test::ReadFileBytes(settings.string());
    FileHolder scanner(settings);
    ASSERT_TRUE(scanner.Holding());

    bartek.Choose(bartek.chat, 1333);
    // The key file is written first; then the settings wait for the scanner,
    // which lets go as soon as the key file is there.
    const fs::path key = ala.KeyFile("1002.pem");
    for (int tries = 0; tries < 1000 && !fs::exists(key); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(key));
    scanner.Release();

    const auto notice = ala.messenger.WaitForLine("message 1002 ");
    ASSERT_TRUE(notice) << "the key notice did not arrive";
    EXPECT_EQ(0U, notice->rfind("message 1002 \"*** Odebrano i zapisano klucz publiczny.", 0))
        << *notice;
    EXPECT_EQ(std::string::npos, ala.Ask("boxes").find("Zamkowiec.cfg")) << "no box";
    EXPECT_EQ(test::ReadFileBytes(key.string()),
              test::ReadFileBytes(bartek.KeyFile("pub.pem").string()));
    const std::string saved = test::ReadFileBytes(settings.string());
    EXPECT_NE(settingsBefore, saved);
    EXPECT_NE(std::string::npos, saved.find("[1002]")) << saved;
    EXPECT_EQ("ok 9013", ala.Ask("icon " + ala.chat));
    talk.Finish();
}

// Ala with chats to Bartek and Celina open at once, reading in the window
// procedure while traffic of both chats interleaves: each window's padlock,
// input limit and context menu follow its own contact.
class WinePluginTwoChats : public WinePluginChat {};

INSTANTIATE_TEST_SUITE_P(Reading, WinePluginTwoChats, testing::Values(std::string("async")),
                         test::ReadingModeName);

TEST_P(WinePluginTwoChats, TwoChatsFollowTheirOwnContacts) {
    test::TwoChatsFollowTheirOwnContacts(Chat());
}

// A Windows messenger that peeks at each header and body before it reads
// them (on FD_READ, `recv(..., MSG_PEEK)`), over a relay that cuts packets
// anywhere: every message arrives, none is stuck.
class WinePluginPeeking : public WinePluginChat {};

INSTANTIATE_TEST_SUITE_P(Reading, WinePluginPeeking, testing::Values(std::string("async")),
                         test::ReadingModeName);

TEST_P(WinePluginPeeking, FragmentedDeliveryToAMessengerThatPeeks) {
    test::Options options = Chat();
    options.messenger.push_back("--peek");
    test::FragmentedDelivery(options, 100);
}

// ---- The settings dialog (resource 9000), run by the plugin on its own thread ----

constexpr const char* kSettingsTitle =
    "\"Zamkowiec 0.4.14 beta - niekompatybilna z wersjami <0.4\"";

// Opens the settings dialog from the plugin's item in the host's menu; its
// window. Right after a dialog has closed, its thread may still be ending, and
// a choice made then opens nothing: the user chooses the item again.
std::string OpenSettings(test::WineMessenger& messenger) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        EXPECT_EQ("ok 0", messenger.Ask("menu choose Zamkowiec"));
        const auto window =
            messenger.AskWords(std::string("waitwindow ") + kSettingsTitle + " 2000");
        if (window.size() == 2 && window[0] == "ok") {
            return window[1];
        }
    }
    ADD_FAILURE() << "the settings dialog does not open";
    return "0";
}

// The fields of the fingerprints show upper case (ES_UPPERCASE).
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The height of a window, from "ok LEFT TOP RIGHT BOTTOM".
int HeightOf(const std::vector<std::string>& rect) {
    return rect.size() == 5 ? std::stoi(rect[4]) - std::stoi(rect[2]) : -1;
}

TEST_F(WinePlugin, SettingsDialogOpensFromTheHostMenuOneAtATime) {
    test::WineMessenger messenger(Arguments(MakeProfile("profile"), {"--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string dialog = OpenSettings(messenger);
    EXPECT_EQ("ok 1 " + dialog + " " + kSettingsTitle, messenger.Ask("windows"));
    // Chosen again while it is open: no second dialog.
    EXPECT_EQ("ok 0", messenger.Ask("menu choose Zamkowiec"));
    EXPECT_EQ("error: the window stays open", messenger.Ask("waitgone " + dialog + " 500"));
    EXPECT_EQ("ok 1 " + dialog + " " + kSettingsTitle, messenger.Ask("windows"));
    // The close box ends it; the next choice opens it again.
    EXPECT_EQ("ok", messenger.Ask("closewindow " + dialog));
    EXPECT_EQ("ok 0", messenger.Ask("windows"));
    const std::string again = OpenSettings(messenger);
    EXPECT_EQ("ok", messenger.Ask("closewindow " + again));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// The list holds the contacts whose key is held, sorted; choosing one shows
// its fingerprint, and the user's own fingerprint is shown below.
TEST_F(WinePlugin, SettingsDialogListsContactsWithKeys) {
    const fs::path profile = MakeProfile("profile", {"1003", "123"});
    test::WineMessenger messenger(
        Arguments(profile, {"--contact", "Cezary=1003", "--contact", "Bartek=1002", "--contact",
                            "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string dialog = OpenSettings(messenger);
    EXPECT_EQ("ok 2 \"Ala\" \"Cezary\"", messenger.Ask("listitems " + dialog + " 9014"));
    // "Brak klucza", in the field's upper case.
    EXPECT_EQ("ok Edit \"BRAK KLUCZA\" readonly", messenger.Ask("control " + dialog + " 9013"));
    EXPECT_EQ("ok Edit \"" + Upper(FingerprintOfFile(profile / "keys" / "pub.pem")) + "\" readonly",
              messenger.Ask("control " + dialog + " 9015"));
    EXPECT_EQ("ok 1", messenger.Ask("choose " + dialog + " 9014 Cezary"));
    EXPECT_EQ("ok Edit \"" + Upper(test::TestFingerprint()) + "\" readonly",
              messenger.Ask("control " + dialog + " 9013"));
    EXPECT_EQ("ok 9013", messenger.Ask("icon " + dialog + " big"));
    EXPECT_EQ("ok", messenger.Ask("closewindow " + dialog));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// With the protection off the window is 125 pixels shorter than with it on:
// the fingerprint section is cut off, and ticking the box brings it back.
TEST_F(WinePlugin, SettingsDialogCutsItsHeightWhileProtectionIsOff) {
    test::WineMessenger messenger(Arguments(MakeProfile("profile"), {"--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string dialog = OpenSettings(messenger);
    EXPECT_EQ(
        "ok Button \"Ochrona przed atakami aktywnymi (gdy dane w połączeniu są na bieżąco "
        "podmieniane)\" unchecked",
        messenger.Ask("control " + dialog + " 9023"));
    const int cut = HeightOf(messenger.AskWords("rect " + dialog));
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 9023"));
    EXPECT_EQ(cut + 125, HeightOf(messenger.AskWords("rect " + dialog)));
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 9023"));
    EXPECT_EQ(cut, HeightOf(messenger.AskWords("rect " + dialog)));
    EXPECT_EQ("ok", messenger.Ask("closewindow " + dialog));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// OK saves what the dialog shows; the close box saves nothing.
TEST_F(WinePlugin, SettingsDialogSavesOnOk) {
    const fs::path profile = MakeProfile("profile");
    const fs::path settings = profile / "Zamkowiec.cfg";
    test::WineMessenger messenger(Arguments(profile, {"--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string before = test::ReadFileBytes(settings.string());

    std::string dialog = OpenSettings(messenger);
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 9023"));
    EXPECT_EQ("ok 7", messenger.Ask("typeinto " + dialog + " 9016 \"<jawna>\""));
    EXPECT_EQ("ok", messenger.Ask("closewindow " + dialog));
    EXPECT_EQ(before, test::ReadFileBytes(settings.string()));

    // The box's handler took the click over into the settings, which stay in
    // memory after the close box: the dialog opens with the box ticked.
    dialog = OpenSettings(messenger);
    EXPECT_EQ(
        "ok Button \"Ochrona przed atakami aktywnymi (gdy dane w połączeniu są na bieżąco "
        "podmieniane)\" checked",
        messenger.Ask("control " + dialog + " 9023"));
    EXPECT_EQ("ok 7", messenger.Ask("typeinto " + dialog + " 9016 \"<jawna>\""));
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 1"));
    EXPECT_EQ("ok", messenger.Ask("waitgone " + dialog));
    const std::string saved = test::ReadFileBytes(settings.string());
    EXPECT_NE(std::string::npos, saved.find("Chron_przed_atakami_aktywnymi = 1\r\n")) << saved;
    EXPECT_NE(std::string::npos, saved.find("Niekodowana_str = <jawna>\r\n")) << saved;
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// Unticking "Wtyczka aktywna" from the dialog's thread reaches the chat
// windows of the messenger's thread at once: every one shows the messenger's
// own icon and takes 2000 characters; the host's menu item loses its check
// and the user is told through the notifier.
TEST_F(WinePlugin, SwitchingThePluginOffInTheDialogResetsTheChats) {
    const fs::path profile = MakeProfile("profile", {"123"});
    test::WriteFileBytes((profile / "Zamkowiec.cfg").string(),
                         "[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
    test::WineMessenger messenger(Arguments(profile, {"--contact", "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string chat = messenger.AskWords("open 123").at(1);
    ASSERT_EQ("ok 9013", messenger.Ask("icon " + chat));
    const std::string dialog = OpenSettings(messenger);
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 9008"));
    EXPECT_EQ("ok Button \"Wtyczka aktywna\" unchecked",
              messenger.Ask("control " + dialog + " 9008"));
    EXPECT_EQ("ok neutral", messenger.Ask("icon " + chat));
    EXPECT_EQ("ok 2000", messenger.Ask("limit " + chat));
    EXPECT_EQ("ok 9010", messenger.Ask("icon " + dialog + " big"));
    EXPECT_EQ("ok unchecked", messenger.Ask("menu check Zamkowiec"));
    EXPECT_EQ(
        "ok 2 Notifier \"Generacja 1024 bitowych kluczy RSA\" 1 Notifier \"UWAGA: "
        "wiadomości nię bedą deszyfrowane\" 1",
        messenger.Ask("notices"));
    // Ticked again, the chat shows its contact's switch from the settings file.
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 9008"));
    EXPECT_EQ("ok 9013", messenger.Ask("icon " + chat));
    EXPECT_EQ("ok 1356", messenger.Ask("limit " + chat));
    EXPECT_EQ("ok checked", messenger.Ask("menu check Zamkowiec"));
    EXPECT_EQ("ok", messenger.Ask("closewindow " + dialog));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// "O pluginie" opens the About box modal over the settings dialog: while it
// is open the settings dialog refuses the user's clicks (no change of a
// setting, no second About box), and once the box has closed it takes them
// again.
TEST_F(WinePlugin, AboutBoxIsModalOverTheSettingsDialog) {
    test::WineMessenger messenger(Arguments(MakeProfile("profile"), {"--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string dialog = OpenSettings(messenger);
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 9010 nowait"));
    // The About box has no caption.
    const std::vector<std::string> about = messenger.AskWords("waitwindow \"\"");
    ASSERT_EQ(2u, about.size()) << "the About box does not open";
    EXPECT_EQ("error: the dialog is disabled", messenger.Ask("click " + dialog + " 9008"));
    EXPECT_EQ("ok Button \"Wtyczka aktywna\" checked",
              messenger.Ask("control " + dialog + " 9008"));
    EXPECT_EQ("error: the dialog is disabled", messenger.Ask("click " + dialog + " 9010 nowait"));
    EXPECT_EQ("2", messenger.AskWords("windows").at(1)) << "a second About box opened";

    EXPECT_EQ("ok", messenger.Ask("click " + about[1] + " 1"));
    EXPECT_EQ("ok", messenger.Ask("waitgone " + about[1]));
    EXPECT_EQ("ok", messenger.Ask("click " + dialog + " 9008"));
    EXPECT_EQ("ok Button \"Wtyczka aktywna\" unchecked",
              messenger.Ask("control " + dialog + " 9008"));
    EXPECT_EQ("ok", messenger.Ask("closewindow " + dialog));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

}  // namespace
}  // namespace zk
