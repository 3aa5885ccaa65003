// The Windows testbed itself under wine64 and Xvfb, with a tiny test plugin in
// place of the real one: the host loads it from its folder and patches the
// messenger's import table for its five hooks, its menu item lives in the
// messenger's real menu, the notifier plugins export their decorated names,
// the scripted user answers real popup menus and message boxes, and two
// messengers chat through the native relay over loopback TCP.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RelayProcess.h"
#include "WineHarness.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

const auto* const kWine = ::testing::AddGlobalTestEnvironment(new test::WineEnvironment);

std::vector<std::string> WithTestPlugin(const fs::path& profile, std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--profile", test::WindowsPath(profile), "--plugins",
                                          test::WindowsPath(test::TheWindowsTestbed().testPlugins)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The profile directory as the messenger reports it, quoted as answers quote.
std::string QuotedProfile(const fs::path& profile) {
    std::string quoted;
    for (const char c : test::WindowsPath(profile) + "\\") {
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return "\"" + quoted + "\"";
}

TEST(WineTestbed, HostLoadsThePluginAndPatchesTheMessengersImports) {
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    test::WineMessenger messenger(WithTestPlugin(profile, {"--contact", "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    EXPECT_EQ("ok 1 \"testplugin.dll\"", messenger.Ask("plugins"));
    EXPECT_EQ(
        "ok 5 wsock32.dll recv wsock32.dll send user32.dll SetWindowTextA user32.dll "
        "MessageBoxA user32.dll TrackPopupMenu",
        messenger.Ask("hooks"));
    EXPECT_EQ("ok 1 Notifier \"profile " + QuotedProfile(profile).substr(1) + " 1",
              messenger.Ask("notices"));

    // The title reaches the plugin through the patched SetWindowTextA, which
    // also gives the window the plugin's padlock and the input its limit.
    const auto chat = messenger.AskWords("open 123");
    ASSERT_EQ(4u, chat.size());
    EXPECT_EQ("ok \"[test] Ala (123)\"", messenger.Ask("title " + chat[1]));
    EXPECT_EQ("ok 9013", messenger.Ask("icon " + chat[1]));
    EXPECT_EQ("ok 9013", messenger.Ask("icon " + chat[1] + " big"));
    EXPECT_EQ("ok 1356", messenger.Ask("limit " + chat[1]));
    EXPECT_EQ("ok 1356", messenger.Ask("type " + chat[1] + " \"" + std::string(1500, 'x') + "\""));

    // The menu hook's item, chosen in the real popup menu, is hidden from the
    // messenger; the messenger's own items still reach it.
    EXPECT_EQ("ok", messenger.Ask("answer menu 4242"));
    EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat[1]));
    EXPECT_EQ(
        "ok 4242 4 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" - 0 \"\" separator 4242 "
        "\"Test item\" -",
        messenger.Ask("lastmenu"));
    EXPECT_EQ("ok", messenger.Ask("answer menu 57642"));
    EXPECT_EQ("ok 57642", messenger.Ask("rightclick " + chat[1]));
    EXPECT_EQ("ok", messenger.Ask("answer menu cancel"));
    EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat[1] + " input"));

    // MessageBoxA through the patched slot: the caption is marked, the button
    // the user pressed comes back (MB_YESNO | MB_ICONWARNING).
    EXPECT_EQ("ok", messenger.Ask("answer box no"));
    EXPECT_EQ("ok 7", messenger.Ask("messagebox \"Zażółć gęślą jaźń\" \"Pytanie\" 52"));
    EXPECT_EQ("ok 1 \"Zażółć gęślą jaźń\" \"[test] Pytanie\" 52 7", messenger.Ask("boxes"));
    EXPECT_EQ("ok 2 Notifier \"profile " + QuotedProfile(profile).substr(1) +
                  " 1 Notifier \"test item chosen\" 1",
              messenger.Ask("notices"));

    // The plugin's item in the main window's menu: its handler gets the
    // value, returns it and checks the item through MenuSet.
    EXPECT_EQ("ok 1 \"Test plugin\" unchecked", messenger.Ask("menu"));
    EXPECT_EQ("ok 7", messenger.Ask("menu choose \"Test plugin\" 7"));
    EXPECT_EQ("ok checked", messenger.Ask("menu check \"Test plugin\""));

    // The host's callbacks: a changed contact list (the plugin answers with a
    // box of its own), then a profile switch.
    EXPECT_EQ("ok", messenger.Ask("contact add Cezary 1003"));
    EXPECT_EQ(
        "ok 2 \"Zażółć gęślą jaźń\" \"[test] Pytanie\" 52 7 \"buddy list changed\" "
        "\"testplugin\" 0 1",
        messenger.Ask("boxes"));
    const fs::path second = dir.path() / "second";
    EXPECT_EQ("ok " + QuotedProfile(second), messenger.Ask("profile " + test::WindowsPath(second)));
    EXPECT_EQ("ok 3 Notifier \"profile " + QuotedProfile(profile).substr(1) +
                  " 1 Notifier \"test item chosen\" 1 Notifier \"profile " +
                  QuotedProfile(second).substr(1) + " 1",
              messenger.Ask("notices"));

    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
    // FreeLibrary ran the plugin's DllMain at unload: it marks the last profile.
    EXPECT_TRUE(fs::exists(second / "test-plugin-stopped"));
}

// Opens the chat's context menu with `later rightclick` and waits until the
// scripted user holds it open; the last `answer menu` answer.
std::string OpenAHeldMenu(test::WineMessenger& messenger, const std::string& rightclick) {
    if (messenger.Ask("answer menu hold") != "ok" ||
        messenger.Ask("later rightclick " + rightclick) != "ok") {
        return "not opened";
    }
    std::string state;
    for (int k = 0; k < 500 && state != "ok held"; ++k) {
        state = messenger.Ask("answer menu");
    }
    return state;
}

// A user's actions reach the window thread as posted input, in their order.
// Here a box is pressed while a menu, opened by the next command, runs inside
// the box's loop: the menu's loop takes the press, and the wake-up message
// EndDialog posts. The box's loop must still end once the menu has closed,
// and the next message posted to the thread must still be handled, not
// swallowed by a loop that has ended without knowing it.
TEST(WineTestbed, ABoxPressedWhileAMenuRunsInsideItsLoopLetsTheThreadGoOn) {
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    test::WineMessenger messenger(WithTestPlugin(profile, {"--contact", "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string chat = messenger.AskWords("open 123").at(1);
    const auto boxThenLater = [&messenger] {
        ASSERT_EQ("ok", messenger.Ask("answer box hold"));
        ASSERT_EQ("ok", messenger.Ask("later messagebox \"Runda\" \"Pytanie\" 0"));
        ASSERT_EQ("ok \"Runda\" \"[test] Pytanie\"", messenger.Ask("heldbox"));
    };
    // For certain: the menu is held open inside the box's loop when the box
    // is pressed, and closed after.
    boxThenLater();
    ASSERT_EQ("ok held", OpenAHeldMenu(messenger, chat));
    ASSERT_EQ("ok", messenger.Ask("answer box release ok"));
    ASSERT_EQ("ok", messenger.Ask("answer menu release cancel"));
    EXPECT_EQ("later ok 0", messenger.WaitForLine("later ", 10000).value_or("none"));
    EXPECT_EQ("later ok 1", messenger.WaitForLine("later ", 10000).value_or("none"));
    // As the soak met it: the menu opened by the command after the release,
    // which the press of the scripted user's own thread, a moment after the
    // release, finds open in most rounds.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        boxThenLater();
        ASSERT_EQ("ok", messenger.Ask("answer menu cancel"));
        ASSERT_EQ("ok", messenger.Ask("answer box release ok"));
        EXPECT_EQ("ok 0", messenger.Ask("rightclick " + chat));
        EXPECT_EQ("later ok 1", messenger.WaitForLine("later ", 10000).value_or("none"));
        ASSERT_EQ("ok", messenger.Ask("later title " + chat));
        EXPECT_EQ("later ok \"[test] Ala (123)\"",
                  messenger.WaitForLine("later ", 10000).value_or("none"));
    }
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// A popup menu held open by the scripted user keeps its loop running: the
// next commands run inside it, and the choice given at its release is the
// one the menu returns (or none, closed by Escape).
TEST(WineTestbed, AMenuHeldOpenRunsTheNextCommandsAndTakesItsChoiceAtTheRelease) {
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    test::WineMessenger messenger(WithTestPlugin(profile, {"--contact", "Ala=123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());
    const std::string chat = messenger.AskWords("open 123").at(1);
    for (const std::string choice : {"57642", "cancel"}) {
        SCOPED_TRACE(choice);
        EXPECT_EQ("error: no menu is held open", messenger.Ask("answer menu release 57642"));
        ASSERT_EQ("ok held", OpenAHeldMenu(messenger, chat + " history"));
        EXPECT_EQ("ok \"[test] Ala (123)\"", messenger.Ask("title " + chat));
        EXPECT_EQ("ok", messenger.Ask("answer menu release " + choice));
        EXPECT_EQ("later ok " + std::string(choice == "cancel" ? "0" : choice),
                  messenger.WaitForLine("later ", 10000).value_or("none"));
        EXPECT_EQ("ok none", messenger.Ask("answer menu"));
    }
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// Like the real plugin, the test plugin refuses to load (its DllMain fails)
// when no host is in the process; the messenger then runs unhooked.
TEST(WineTestbed, PluginRefusesToLoadWithoutTheHost) {
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    test::WineMessenger messenger(
        WithTestPlugin(profile, {"--contact", "Ala=123", "--without-host"}));
    ASSERT_TRUE(messenger.Running());
    EXPECT_EQ("ok 0", messenger.Ask("plugins"));
    EXPECT_EQ("ok 1 \"testplugin.dll\" 1114", messenger.Ask("pluginerrors"));  // DLL_INIT_FAILED
    const std::string chat = messenger.AskWords("open 123").at(1);
    EXPECT_EQ("ok \"Ala (123)\"", messenger.Ask("title " + chat));
    EXPECT_EQ("ok neutral", messenger.Ask("icon " + chat));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// Each notifier plugin takes its notice through its decorated export; without
// either the plugin falls back to a message box.
TEST(WineTestbed, NotifierPluginsShowNoticesThroughTheirDecoratedExports) {
    struct Case {
        const char* flag;
        const char* notices;  // after "ok N Source "profile DIR\"" comes this
        const char* boxes;
    };
    const Case cases[] = {
        {"--notifier", " 1", "ok 0"},
        {"--activitychecker", " 1,0,0,0", "ok 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        test::TempDir dir;
        const fs::path profile = dir.path() / "profile";
        test::WineMessenger messenger(WithTestPlugin(profile, {c.flag}));
        ASSERT_TRUE(messenger.Running());
        const std::string source =
            std::string(c.flag).substr(2) == "notifier" ? "Notifier" : "activitychecker";
        EXPECT_EQ("ok 1 " + source + " \"profile " + QuotedProfile(profile).substr(1) + c.notices,
                  messenger.Ask("notices"));
        EXPECT_EQ(c.boxes, messenger.Ask("boxes"));
        EXPECT_EQ("ok", messenger.Ask("quit"));
        EXPECT_EQ(0, messenger.Finish());
    }
    test::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    test::WineMessenger messenger(WithTestPlugin(profile, {}));
    ASSERT_TRUE(messenger.Running());
    EXPECT_EQ("ok 0", messenger.Ask("notices"));
    // The plugin's own box, not the messenger's: its caption is not marked.
    EXPECT_EQ("ok 1 \"profile " + QuotedProfile(profile).substr(1) + " \"testplugin\" 0 1",
              messenger.Ask("boxes"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// Two messengers under wine chat through the native relay: each packet read as
// header then body, one whole packet per send, through the test plugin's
// pass-through socket hooks. Once per way the messengers read their
// connection: a reader thread, or WSAAsyncSelect in the window procedure.
class WineTestbedChat : public testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Reading, WineTestbedChat, testing::ValuesIn(test::kWineReadingModes),
                         [](const testing::TestParamInfo<std::string>& mode) {
                             return mode.param;
                         });

TEST_P(WineTestbedChat, MessengersChatThroughTheRelay) {
    test::TempDir dir;
    const fs::path log = dir.path() / "relay.log";
    test::RelayProcess relay({"--log", log.string()});
    ASSERT_TRUE(relay.Running());
    test::WineMessenger ala(WithTestPlugin(
        dir.path() / "ala", {"--contact", "Bartek=1002", "--server", relay.Address(), "--number",
                             "1001", "--notifier", "--reading", GetParam()}));
    test::WineMessenger bartek(WithTestPlugin(
        dir.path() / "bartek", {"--contact", "Ala=1001", "--server", relay.Address(), "--number",
                                "1002", "--notifier", "--reading", GetParam()}));
    ASSERT_EQ("ok connected 1001", ala.Ask("connection"));
    ASSERT_EQ("ok connected 1002", bartek.Ask("connection"));

    const std::string chat = ala.AskWords("open 1002").at(1);
    EXPECT_EQ("ok 6", ala.Ask("type " + chat + " \"Cześć!\""));
    EXPECT_EQ("ok 1", ala.Ask("send " + chat));
    EXPECT_EQ("ok \"\"", ala.Ask("input " + chat));
    EXPECT_EQ("ok \"Ja: Cześć!\\r\\n\"", ala.Ask("history " + chat));
    const auto received = bartek.WaitForLine("message ");
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ("message 1001 \"Cześć!\" 8 1 -", *received);
    EXPECT_EQ("ok 1", bartek.Ask("sendto 1001 \"Hej,\\r\\nco słychać?\""));
    EXPECT_EQ("message 1002 \"Hej,\\r\\nco słychać?\" 8 1 -",
              ala.WaitForLine("message ").value_or(""));
    EXPECT_EQ("ok \"Ja: Cześć!\\r\\nBartek (1002): Hej,\\r\\nco słychać?\\r\\n\"",
              ala.Ask("history " + chat));
    const std::string relayed = test::ReadFileBytes(log.string());
    EXPECT_NE(std::string::npos,
              relayed.find("in client=1001 type=0x0b length=19 to=1002 seq=1 class=8 "
                           "text=Cze\\x9C\\xE6\\x21 options=-"));

    EXPECT_EQ("ok", ala.Ask("quit"));
    EXPECT_EQ("ok", bartek.Ask("quit"));
    EXPECT_EQ(0, ala.Finish());
    EXPECT_EQ(0, bartek.Finish());
}

// A message over 2000 characters is refused with the messenger's warning,
// which goes through MessageBoxA.
TEST(WineTestbed, TooLongMessageIsRefusedWithTheMessengersWarning) {
    test::TempDir dir;
    // No plugin: the input control keeps the edit control's own limit.
    fs::create_directories(dir.path() / "none");
    test::WineMessenger messenger({"--profile", test::WindowsPath(dir.path() / "profile"),
                                   "--plugins", test::WindowsPath(dir.path() / "none")});
    ASSERT_TRUE(messenger.Running());
    const std::string chat = messenger.AskWords("open 123").at(1);
    EXPECT_EQ("ok 2001", messenger.Ask("type " + chat + " \"" + std::string(2001, 'a') + "\""));
    EXPECT_EQ("error: the message is longer than 2000 characters", messenger.Ask("send " + chat));
    // MB_OK | MB_ICONWARNING, answered with its only button.
    EXPECT_EQ("ok 1 \"Wiadomość może mieć najwyżej 2000 znaków\" \"Gadu-Gadu\" 48 1",
              messenger.Ask("boxes"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

}  // namespace
}  // namespace zk
