// The plugin's hooks on the messenger's user interface, end to end: the chat
// history's context menu of the stand-in messenger gains the plugin's
// commands, which switch encryption and send the user's public key through the
// relay to the other messenger, and the messenger's length warning is
// replaced.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChatE2eSession.h"
#include "MessengerSession.h"
#include "PluginE2eProfile.h"
#include "RelayProcess.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

using test::Arguments;
using test::FingerprintOfFile;
using test::MakeProfile;

// The messenger's own items, then the plugin's (protocol texts are UTF-8).
std::string ChatMenu(const char* dontEncryptState, const char* decryptState) {
    return std::string(" 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" - 0 \"\" separator") +
           " 1333 \"Wyślij mój klucz\" -" + " 1334 \"Nie szyfruj do Ala\" " + dontEncryptState +
           " 1335 \"Odszyfruj zawartość schowka\" " + decryptState;
}

// Choosing "Nie szyfruj do Ala" switches encryption to Ala on and off: the
// padlock and the input limit follow, and the settings file keeps the switch.
TEST(ChatMenuE2e, DontEncryptTogglesThePadlock) {
    test::TempDir dir;
    const std::string profile = MakeProfile(dir, "profile", {"123"});
    test::MessengerSession messenger(Arguments(profile, {"--contact", "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string chat = messenger.AskWords("open 123").at(1);
    ASSERT_EQ("ok \"Ala (123)\"", messenger.Ask("title " + chat));
    ASSERT_EQ("ok 9010", messenger.Ask("icon " + chat));
    const fs::path settings = fs::path(profile) / "Zamkowiec.cfg";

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
        EXPECT_NE(std::string::npos, test::ReadFileBytes(settings.string()).find(step.saved));
    }
    // The messenger's own items still work, and the menu over the input
    // control is the messenger's alone.
    EXPECT_EQ("ok", messenger.Ask("answer menu 57634"));
    EXPECT_EQ("ok 57634", messenger.Ask("rightclick " + chat + " history"));
    EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat + " input"));
    EXPECT_EQ("ok 0 2 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" -", messenger.Ask("lastmenu"));
    EXPECT_EQ("ok 0", messenger.Ask("boxes"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// Without Ala's key the switch stays off: a box tells the user what to do,
// then a notice follows.
TEST(ChatMenuE2e, DontEncryptWithoutTheKeyWarns) {
    test::TempDir dir;
    const std::string profile = MakeProfile(dir, "profile");
    test::MessengerSession messenger(Arguments(profile, {"--contact", "Ala=123", "--notifier"}));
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
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// The messenger's warning about its 2000-character limit becomes the
// plugin's, with the messenger's buttons and the user's answer; other boxes
// pass unchanged. The plugin does this whether it is active or not.
TEST(ChatMenuE2e, LengthWarningIsReplaced) {
    for (const int active : {1, 0}) {
        SCOPED_TRACE(active);
        test::TempDir dir;
        const std::string profile = MakeProfile(dir, "profile", {}, active);
        test::MessengerSession messenger(Arguments(profile, {"--notifier"}));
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

// Through the relay, once per way the messengers read their connection.
class ChatMenuRelayE2e : public test::ReadingModeTest {};

INSTANTIATE_TEST_SUITE_P(Reading, ChatMenuRelayE2e, testing::ValuesIn(test::kReadingModes),
                         test::ReadingModeName);

// "Wyślij mój klucz" sends Ala's public key through the relay; Bartek's plugin
// stores it under Ala's number.
TEST_P(ChatMenuRelayE2e, SendMyKeyReachesTheOtherSide) {
    test::TempDir dir;
    const fs::path log = dir.path() / "relay.log";
    test::RelayProcess relay({"--log", log.string()});
    ASSERT_TRUE(relay.Running());
    const std::string alaProfile = MakeProfile(dir, "ala");
    const std::string bartekProfile = MakeProfile(dir, "bartek");
    test::MessengerSession ala(
        Arguments(alaProfile, {"--contact", "Bartek=1002", "--server", relay.Address(), "--number",
                               "1001", "--reading", GetParam()}));
    test::MessengerSession bartek(
        Arguments(bartekProfile, {"--contact", "Ala=1001", "--server", relay.Address(), "--number",
                                  "1002", "--reading", GetParam()}));
    ASSERT_TRUE(ala.Running());
    ASSERT_TRUE(bartek.Running());
    ASSERT_EQ("ok connected 1001", ala.Ask("connection"));
    ASSERT_EQ("ok connected 1002", bartek.Ask("connection"));

    const std::string chat = ala.AskWords("open 1002").at(1);
    EXPECT_EQ("ok", ala.Ask("answer menu 1333"));
    EXPECT_EQ("ok 0", ala.Ask("rightclick " + chat + " history"));
    // Sent directly on the socket: Ala's chat does not show it.
    EXPECT_EQ("ok \"\"", ala.Ask("history " + chat));

    ASSERT_TRUE(bartek.WaitForLine("message 1001 "));
    const std::string relayed = test::ReadFileBytes(log.string());
    EXPECT_NE(std::string::npos, relayed.find("in client=1001 type=0x0b"));
    EXPECT_NE(std::string::npos, relayed.find("to=1002"));
    EXPECT_NE(std::string::npos, relayed.find("class=40"));

    const fs::path stored = fs::path(bartekProfile) / "keys" / "1001.pem";
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(FingerprintOfFile(fs::path(alaProfile) / "keys" / "pub.pem"),
              FingerprintOfFile(stored));

    EXPECT_EQ("ok", ala.Ask("quit"));
    EXPECT_EQ("ok", bartek.Ask("quit"));
    EXPECT_EQ(0, ala.Finish());
    EXPECT_EQ(0, bartek.Finish());
}

}  // namespace
}  // namespace zk
