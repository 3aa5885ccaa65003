// libzamkowiec.so in the stand-in messenger, loaded by the stand-in host:
// refused without the host, hooked and registered in order with it, set up by
// the profile the messenger reports, showing padlocks in chat windows, and
// announcing key generation through whichever notifier plugin is loaded.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MessengerSession.h"
#include "PluginStateFixture.h"
#include "host/HostCore.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

using Words = std::vector<std::string>;

const std::string kPluginFolder = ZK_PLUGIN_FOLDER;

constexpr char kHooksInOrder[] =
    "ok 5 wsock32.dll recv wsock32.dll send user32.dll SetWindowTextA "
    "user32.dll MessageBoxA user32.dll TrackPopupMenu";

// The settings file exactly as the plugin writes it.
std::string SettingsFile(int active, const std::vector<std::string>& encryptedTo) {
    std::string file =
        "[Main]\r\nNiepodpisana_str = <niepodpisana>\r\nChron_przed_atakami_aktywnymi = 0\r\n"
        "Niekodowana_str = <niekodowana>\r\nActive = " +
        std::to_string(active) + "\r\n";
    for (const std::string& number : encryptedTo) {
        file += "[" + number + "]\r\nActive = true\r\n";
    }
    return file;
}

// A profile directory with the settings file and the public keys of these
// contacts; the messenger writes the address book itself.
std::string MakeProfile(const test::TempDir& dir, const std::string& settings,
                        const std::vector<std::string>& keysOf) {
    const std::filesystem::path profile = dir.path() / "profile";
    std::filesystem::create_directories(profile / "keys");
    if (!settings.empty()) {
        test::WriteFileBytes((profile / "Zamkowiec.cfg").string(), settings);
    }
    for (const std::string& number : keysOf) {
        test::WriteFileBytes((profile / "keys" / (number + ".pem")).string(),
                             test::TestPublicKeyPem());
    }
    return profile.string();
}

std::vector<std::string> Arguments(const std::string& profile, std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--profile", profile, "--plugins", kPluginFolder};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(PluginE2e, WithoutTheHostThePluginRefusesToStart) {
    test::TempDir dir;
    const std::string profile = MakeProfile(dir, SettingsFile(1, {"123"}), {"123"});
    test::MessengerSession messenger(
        Arguments(profile, {"--without-host", "--contact", "Ala =123", "--notifier"}));
    ASSERT_TRUE(messenger.Running());

    // The messenger loaded it itself; with no host in the process it started
    // nothing: no key pair, no notice, and it ends without a fault.
    EXPECT_EQ("ok 1", messenger.Ask("plugins"));
    EXPECT_EQ("ok 0", messenger.Ask("notices"));
    // Nothing watches the titles: the chat keeps its own icon and limit.
    const std::string chat = messenger.AskWords("open 123").at(1);
    EXPECT_EQ("ok 1", messenger.Ask("settitle " + chat + " \"Ala (123)\""));
    EXPECT_EQ("ok neutral", messenger.Ask("icon " + chat));
    EXPECT_EQ("ok 32767", messenger.Ask("limit " + chat));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile) / "keys" / "pub.pem"));

    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// A host that reports the profile from inside OnProfileChange, while the
// plugin is still starting in its constructor: the plugin sets the profile up
// once its start is complete (the messenger itself reports none here).
TEST(PluginE2e, AProfileReportedWhileStartingIsSetUpAfterTheStart) {
    test::TempDir dir;
    const std::string profile = MakeProfile(dir, SettingsFile(1, {}), {});
    ASSERT_EQ(0, ::setenv(testbed::kProfileAtRegistrationVariable, (profile + "/").c_str(), 1));
    test::MessengerSession messenger({"--plugins", kPluginFolder, "--notifier"});
    ASSERT_EQ(0, ::unsetenv(testbed::kProfileAtRegistrationVariable));
    ASSERT_TRUE(messenger.Running());

    EXPECT_EQ(kHooksInOrder, messenger.Ask("hooks"));
    // The switch runs on a thread of the plugin's after the start: wait for it.
    std::string menu;
    for (int tries = 0; tries < 200 && menu != "ok 1 \"Zamkowiec\" checked"; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        menu = messenger.Ask("menu");
    }
    EXPECT_EQ("ok 1 \"Zamkowiec\" checked", menu);
    EXPECT_EQ("ok 1 Notifier \"Generacja 1024 bitowych kluczy RSA\" 1", messenger.Ask("notices"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(profile) / "keys" / "private.pem"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// The first profile switch makes the key pair and fills the contact table
// from the address book: a chat titled with a contact's key shows the state
// of encryption to that contact.
TEST(PluginE2e, ProfileSetsUpKeysContactsSettingsAndPadlocks) {
    test::TempDir dir;
    const std::string profile = MakeProfile(dir, SettingsFile(1, {"123"}), {"123", "456"});
    test::MessengerSession messenger(Arguments(
        profile,
        {"--contact", "Ala =123", "--contact", "Ola =456", "--contact", "Ewa =789", "--notifier"}));
    ASSERT_TRUE(messenger.Running());

    EXPECT_EQ(kHooksInOrder, messenger.Ask("hooks"));
    EXPECT_EQ("ok 1 \"Zamkowiec\" checked", messenger.Ask("menu"));
    EXPECT_EQ("ok 1 Notifier \"Generacja 1024 bitowych kluczy RSA\" 1", messenger.Ask("notices"));
    const std::filesystem::path keys = std::filesystem::path(profile) / "keys";
    EXPECT_NE(
        std::string::npos,
        test::ReadFileBytes((keys / "pub.pem").string()).find("-----BEGIN RSA PUBLIC KEY-----"));
    EXPECT_TRUE(std::filesystem::exists(keys / "private.pem"));

    struct Case {
        const char* number;
        const char* title;
        const char* icon;
        const char* limit;
    };
    const Case cases[] = {
        {"123", "Ala (123)", "ok 9013", "ok 1356"},     // key held, switch on
        {"456", "Ola (456)", "ok 9010", "ok 2000"},     // key held, switch off
        {"789", "Ewa (789)", "ok neutral", "ok 2000"},  // no key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string chat = messenger.AskWords(std::string("open ") + c.number).at(1);
        EXPECT_EQ("ok 1", messenger.Ask("settitle " + chat + " \"" + c.title + "\""));
        EXPECT_EQ(c.icon, messenger.Ask("icon " + chat));
        EXPECT_EQ(c.icon, messenger.Ask("icon " + chat + " big"));
        EXPECT_EQ(c.limit, messenger.Ask("limit " + chat));
    }

    // The menu item opens the settings thread (no dialog yet) and hands its
    // value back.
    EXPECT_EQ("ok 7", messenger.Ask("menu choose Zamkowiec 7"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

// The check mark follows "Active", and a restart on the same profile leaves
// the settings file as it was, byte for byte, and reads it the same way.
TEST(PluginE2e, SettingsSurviveARestart) {
    for (const int active : {0, 1}) {
        SCOPED_TRACE(active);
        test::TempDir dir;
        const std::string settings = SettingsFile(active, {"123"});
        const std::string profile = MakeProfile(dir, settings, {"123"});
        const std::string file = (std::filesystem::path(profile) / "Zamkowiec.cfg").string();
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first run" : "after a restart");
            test::MessengerSession messenger(Arguments(profile, {"--contact", "Ala =123"}));
            ASSERT_TRUE(messenger.Running());
            EXPECT_EQ(active != 0 ? "ok checked" : "ok unchecked",
                      messenger.Ask("menu check Zamkowiec"));
            const std::string chat = messenger.AskWords("open 123").at(1);
            messenger.Ask("settitle " + chat + " \"Ala (123)\"");
            EXPECT_EQ(active != 0 ? "ok 9013" : "ok neutral", messenger.Ask("icon " + chat));
            EXPECT_EQ("ok", messenger.Ask("quit"));
            EXPECT_EQ(0, messenger.Finish());
            EXPECT_EQ(settings, test::ReadFileBytes(file));
        }
    }
}

// Key generation is announced by Notifier when it is loaded, else by the
// activity checker (number 1, the text, three zeros), else in a message box.
TEST(PluginE2e, KeyGenerationNoticeGoesToThePreferredNotifier) {
    const std::string text = "\"Generacja 1024 bitowych kluczy RSA\"";
    struct Case {
        std::vector<std::string> flags;
        std::string notices;
        std::string boxes;
    };
    const Case cases[] = {
        {{"--notifier", "--activitychecker"}, "ok 1 Notifier " + text + " 1", "ok 0"},
        {{"--activitychecker"}, "ok 1 activitychecker " + text + " 1,0,0,0", "ok 0"},
        {{}, "ok 0", "ok 1 \"Generacja 1024 bitowych kluczy RSA. Wcisnij OK\" \"zamkowiec\" 0 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.empty() ? "no notifier" : c.flags.front());
        test::TempDir dir;
        const std::string profile = MakeProfile(dir, "", {});
        test::MessengerSession messenger(Arguments(profile, c.flags));
        ASSERT_TRUE(messenger.Running());
        EXPECT_EQ(c.notices, messenger.Ask("notices"));
        EXPECT_EQ(c.boxes, messenger.Ask("boxes"));
        EXPECT_EQ("ok", messenger.Ask("quit"));
        EXPECT_EQ(0, messenger.Finish());
    }
}

// A profile path that does not fit the plugin's paths is refused with a
// message; the plugin stays inactive until a usable profile comes.
TEST(PluginE2e, TooLongProfilePathLeavesThePluginInactive) {
    test::TempDir dir;
    const std::string good = MakeProfile(dir, SettingsFile(1, {}), {});
    std::string longName(240, 'p');
    const std::string tooLong = (dir.path() / longName).string();
    test::MessengerSession messenger(Arguments(good, {"--notifier"}));
    ASSERT_TRUE(messenger.Running());
    ASSERT_EQ("ok checked", messenger.Ask("menu check Zamkowiec"));

    EXPECT_EQ("ok \"" + tooLong + "/\"", messenger.Ask("profile \"" + tooLong + "\""));
    EXPECT_EQ("ok unchecked", messenger.Ask("menu check Zamkowiec"));
    const Words boxes = messenger.AskWords("boxes");
    ASSERT_EQ(6u, boxes.size());
    EXPECT_EQ(
        "\xc5\x9a"
        "cie\xc5\xbc"
        "ka katalogu profilu jest za d\xc5\x82"
        "uga (najwy\xc5\xbc"
        "ej 236 znak\xc3\xb3"
        "w). Zamkowiec pozostaje nieaktywny dla tego profilu.",
        boxes[2]);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(tooLong) / "keys"));

    EXPECT_EQ("ok \"" + good + "/\"", messenger.Ask("profile \"" + good + "\""));
    EXPECT_EQ("ok checked", messenger.Ask("menu check Zamkowiec"));
    EXPECT_EQ("ok", messenger.Ask("quit"));
    EXPECT_EQ(0, messenger.Finish());
}

}  // namespace
}  // namespace zk
