// The settings dialog end to end: the real plugin in the stand-in messenger,
// its dialog opened from the host's menu on the plugin's settings thread and
// driven through the messenger's dialog commands, as a user would click,
// type and choose in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MessengerSession.h"
#include "PluginE2eProfile.h"
#include "PluginStateFixture.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

const std::string kTooLong = "\"Please enter no more than 40 characters.\" \"zamkowiec\" 0 1";
// The window's size as made from template 9000, and cut by the fingerprint
// section while the protection is off.
const std::string kFullRect = "ok 0 0 493 444";
const std::string kCutRect = "ok 0 0 493 319";

// Ala (123) and Ola (456) with keys, Ewa (789) without; the user's own key
// pair is generated at the first profile switch.
class SettingsDialogE2e : public testing::Test {
  protected:
    void Start(int active, const std::string& moreSettings = {}) {
        m_profile = test::MakeProfile(m_dir, "profile", {"123", "456"}, active, moreSettings);
        m_messenger = std::make_unique<test::MessengerSession>(
            test::Arguments(m_profile, {"--contact", "Ola=456", "--contact", "Ala=123", "--contact",
                                        "Ewa=789", "--notifier"}));
        ASSERT_TRUE(m_messenger->Running());
    }
    std::string Ask(const std::string& command) { return m_messenger->Ask(command); }

    // Chooses the plugin's menu item and waits for the dialog: its handle.
    // The thread of a dialog closed just now may still be finishing, and a
    // choice meanwhile opens nothing, as for the user: the choice is made
    // again until the dialog opens.
    std::string OpenDialog() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            EXPECT_EQ("ok 0", Ask("menu choose Zamkowiec"));
            const std::vector<std::string> words = m_messenger->AskWords("dialog wait 9000 500");
            if (words.size() == 2 && words[0] == "ok") {
                return words[1];
            }
        }
        ADD_FAILURE() << "the settings dialog did not open";
        return "0";
    }
    std::string Chat(const std::string& number) {
        return m_messenger->AskWords("open " + number).at(1);
    }
    std::string SettingsFile() const {
        return test::ReadFileBytes((fs::path(m_profile) / "Zamkowiec.cfg").string());
    }
    void Quit() {
        EXPECT_EQ("ok", Ask("quit"));
        EXPECT_EQ(0, m_messenger->Finish());
    }

    test::TempDir m_dir;
    std::string m_profile;
    std::unique_ptr<test::MessengerSession> m_messenger;
};

// Opening lists the contacts whose key is held, sorted, shows "Brak klucza"
// and the own fingerprint, and opens short while the protection is off; a
// second choice of the menu item opens nothing; the messenger can quit with
// the dialog open.
TEST_F(SettingsDialogE2e, OpeningShowsTheKeyedContactsAndFingerprints) {
    Start(1);
    const std::string dialog = OpenDialog();
    EXPECT_EQ("ok 0", Ask("menu choose Zamkowiec"));
    EXPECT_EQ("ok 1 " + dialog + " 9000 enabled", Ask("dialogs"));

    EXPECT_EQ("ok \"Zamkowiec 0.4.14 beta - niekompatybilna z wersjami <0.4\"",
              Ask("dialog text " + dialog));
    EXPECT_EQ("ok 2 \"Ala\" \"Ola\"", Ask("dialog list " + dialog + " 9014"));
    EXPECT_EQ("ok none", Ask("dialog chosen " + dialog + " 9014"));
    EXPECT_EQ("ok \"Brak klucza\"", Ask("dialog text " + dialog + " 9013"));
    const std::string own = test::FingerprintOfFile(fs::path(m_profile) / "keys" / "pub.pem");
    EXPECT_EQ("ok \"" + own + "\"", Ask("dialog text " + dialog + " 9015"));
    EXPECT_EQ("ok checked", Ask("dialog checked " + dialog + " 9008"));
    EXPECT_EQ("ok 9013", Ask("icon " + dialog + " big"));
    EXPECT_EQ("ok 9010", Ask("dialog image " + dialog + " 9021"));
    EXPECT_EQ("ok 9013", Ask("dialog image " + dialog + " 9022"));
    EXPECT_EQ("ok 9016", Ask("dialog image " + dialog + " 9020"));
    EXPECT_EQ("ok 9008", Ask("dialog focus " + dialog));

    EXPECT_EQ("ok", Ask("dialog choose " + dialog + " 9014 Ola"));
    EXPECT_EQ("ok \"" + test::TestFingerprint() + "\"", Ask("dialog text " + dialog + " 9013"));

    // Ticking the protection restores the full height, unticking cuts it.
    EXPECT_EQ(kCutRect, Ask("dialog rect " + dialog));
    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 9023"));
    EXPECT_EQ(kFullRect, Ask("dialog rect " + dialog));
    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 9023"));
    EXPECT_EQ(kCutRect, Ask("dialog rect " + dialog));

    // The marker fields: 40 characters at most; the second cannot be edited.
    EXPECT_EQ("ok 40", Ask("dialog limit " + dialog + " 9016"));
    EXPECT_EQ("ok 40", Ask("dialog limit " + dialog + " 9024"));
    EXPECT_EQ("ok disabled", Ask("dialog enabled " + dialog + " 9024"));
    EXPECT_EQ("error: control 9024 is disabled", Ask("dialog type " + dialog + " 9024 x"));
    EXPECT_EQ("error: control 9015 is read-only", Ask("dialog type " + dialog + " 9015 x"));
    EXPECT_EQ("ok 0", Ask("boxes"));
    Quit();
}

// Unticking "Wtyczka aktywna" shows every open chat window with the neutral
// icon at once, tells the user and clears the menu's check mark; ticking it
// brings the padlocks of the settings file back. Closing the dialog then
// saves nothing: the plugin stays off in memory, the file says on.
TEST_F(SettingsDialogE2e, SwitchingThePluginOffAndOnFromTheDialog) {
    Start(1, "[123]\r\nActive = true\r\n");
    const std::string file = SettingsFile();
    const std::string ala = Chat("123");
    const std::string ola = Chat("456");
    ASSERT_EQ("ok 9013", Ask("icon " + ala));
    ASSERT_EQ("ok 9010", Ask("icon " + ola));
    const std::string dialog = OpenDialog();

    struct Step {
        const char* menu;
        const char* dialogIcon;
        const char* alaIcon;
        const char* alaLimit;
        const char* olaIcon;
    };
    const Step steps[] = {
        {"ok unchecked", "ok 9010", "ok neutral", "ok 2000", "ok neutral"},
        {"ok checked", "ok 9013", "ok 9013", "ok 1356", "ok 9010"},
        {"ok unchecked", "ok 9010", "ok neutral", "ok 2000", "ok neutral"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.menu);
        EXPECT_EQ("ok", Ask("dialog click " + dialog + " 9008"));
        EXPECT_EQ(step.menu, Ask("menu check Zamkowiec"));
        EXPECT_EQ(step.dialogIcon, Ask("icon " + dialog + " big"));
        EXPECT_EQ(step.alaIcon, Ask("icon " + ala));
        EXPECT_EQ(step.alaLimit, Ask("limit " + ala));
        EXPECT_EQ(step.olaIcon, Ask("icon " + ola));
    }
    const std::string notice = "Notifier \"UWAGA: wiadomości nię bedą deszyfrowane\" 1";
    EXPECT_EQ("ok 3 Notifier \"Generacja 1024 bitowych kluczy RSA\" 1 " + notice + " " + notice,
              Ask("notices"));

    EXPECT_EQ("ok", Ask("dialog close " + dialog));
    EXPECT_EQ("ok 0", Ask("dialogs"));
    EXPECT_EQ(file, SettingsFile());
    EXPECT_EQ("ok unchecked", Ask("menu check Zamkowiec"));
    EXPECT_EQ("ok neutral", Ask("icon " + ala));
    Quit();
}

// Escape closes without saving; OK saves what the dialog shows. What a
// handler took over before the cancel stays in memory and shows again.
TEST_F(SettingsDialogE2e, OkSavesAndCancelDoesNot) {
    Start(1);
    const std::string file = SettingsFile();
    std::string dialog = OpenDialog();
    EXPECT_EQ("ok", Ask("dialog clear " + dialog + " 9016"));
    EXPECT_EQ("ok 40", Ask("dialog type " + dialog + " 9016 \"" + std::string(50, 'z') + "\""));
    EXPECT_EQ("ok", Ask("dialog clear " + dialog + " 9016"));
    EXPECT_EQ("ok 8", Ask("dialog type " + dialog + " 9016 \"<jawna!>\""));
    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 9023"));
    EXPECT_EQ("ok", Ask("dialog key " + dialog + " escape"));
    EXPECT_EQ("ok 0", Ask("dialogs"));
    EXPECT_EQ(file, SettingsFile());

    dialog = OpenDialog();
    EXPECT_EQ("ok \"<jawna!>\"", Ask("dialog text " + dialog + " 9016"));
    EXPECT_EQ("ok checked", Ask("dialog checked " + dialog + " 9023"));
    EXPECT_EQ(kFullRect, Ask("dialog rect " + dialog));
    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 9008"));
    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 1"));
    EXPECT_EQ("ok 0", Ask("dialogs"));
    EXPECT_EQ(0u, SettingsFile().find("[Main]\r\nNiepodpisana_str = <niepodpisana>\r\n"
                                      "Chron_przed_atakami_aktywnymi = 1\r\n"
                                      "Niekodowana_str = <jawna!>\r\nActive = 0\r\n"));
    Quit();
}

// A dialog opened on one profile and confirmed after the messenger has
// switched to another writes neither profile's settings file: what it shows
// are the left profile's values, and the next profile keeps its own.
TEST_F(SettingsDialogE2e, DialogLeftOpenAcrossASwitchWritesNoProfilesFile) {
    Start(1);
    const std::string other = test::MakeProfile(m_dir, "other", {"123"}, 1,
                                                "Niekodowana_str = <inny>\r\n");
    const std::string otherFile = (fs::path(other) / "Zamkowiec.cfg").string();
    const std::string otherBefore = test::ReadFileBytes(otherFile);
    const std::string file = SettingsFile();
    const std::string dialog = OpenDialog();
    EXPECT_EQ("ok", Ask("dialog clear " + dialog + " 9016"));
    EXPECT_EQ("ok 11", Ask("dialog type " + dialog + " 9016 \"<zmieniony>\""));

    EXPECT_EQ(0u, Ask("profile " + other).rfind("ok ", 0));
    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 1"));
    EXPECT_EQ("ok 0", Ask("dialogs"));

    EXPECT_EQ(otherBefore, test::ReadFileBytes(otherFile));
    EXPECT_EQ(file, SettingsFile());
    // The profile in use still has its own marker: a new dialog shows it.
    const std::string again = OpenDialog();
    EXPECT_EQ("ok \"<inny>\"", Ask("dialog text " + again + " 9016"));
    EXPECT_EQ("ok", Ask("dialog close " + again));
    Quit();
}

// A marker of 41 characters from a hand-edited file fails the validation each
// time the dialog takes its controls over: the message shows, the field gets
// the focus, and OK saves but stays open until the marker is shortened.
TEST_F(SettingsDialogE2e, TooLongMarkerFromTheFileFailsValidation) {
    const std::string marker(41, 'm');
    Start(1, "Niekodowana_str = " + marker + "\r\n");
    const std::string dialog = OpenDialog();
    EXPECT_EQ("ok 2 " + kTooLong + " " + kTooLong, Ask("boxes"));
    EXPECT_EQ("ok \"" + marker + "\"", Ask("dialog text " + dialog + " 9016"));
    // Opened, the first control has the focus, as after any initialisation.
    EXPECT_EQ("ok 9008", Ask("dialog focus " + dialog));

    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 1"));
    EXPECT_EQ("ok 1 " + dialog + " 9000 enabled", Ask("dialogs"));
    EXPECT_EQ("ok 9016", Ask("dialog focus " + dialog));
    EXPECT_EQ("ok 4 " + kTooLong + " " + kTooLong + " " + kTooLong + " " + kTooLong, Ask("boxes"));
    EXPECT_NE(std::string::npos, SettingsFile().find("Niekodowana_str = " + marker + "\r\n"));

    EXPECT_EQ("ok", Ask("dialog clear " + dialog + " 9016"));
    EXPECT_EQ("ok 5", Ask("dialog type " + dialog + " 9016 \"<ok!>\""));
    EXPECT_EQ("ok", Ask("dialog key " + dialog + " enter"));
    EXPECT_EQ("ok 0", Ask("dialogs"));
    EXPECT_NE(std::string::npos, SettingsFile().find("Niekodowana_str = <ok!>\r\n"));
    Quit();
}

// "O pluginie" shows the notice and then the About box, modal over the
// settings dialog, every time; "Więcej o atakach aktywnych..." a notice and a
// message box.
TEST_F(SettingsDialogE2e, AboutBoxOpensAgainAndAgain) {
    Start(1);
    const std::string dialog = OpenDialog();
    const std::string hallOfFame = "Notifier \"ZAMKOWIEC:  Hall of fame :-)\" 1";
    for (const char* closeWith : {"key %s enter", "click %s 1", "key %s escape"}) {
        SCOPED_TRACE(closeWith);
        EXPECT_EQ("ok", Ask("dialog click " + dialog + " 9010"));
        const std::vector<std::string> words = m_messenger->AskWords("dialog wait 9015");
        ASSERT_EQ(2u, words.size());
        const std::string about = words[1];
        // The notice came first.
        const std::string notices = Ask("notices");
        EXPECT_EQ(notices.size() - hallOfFame.size(), notices.rfind(hallOfFame));
        EXPECT_EQ("ok 2 " + dialog + " 9000 disabled " + about + " 9015 enabled", Ask("dialogs"));
        EXPECT_EQ("error: the dialog is disabled", Ask("dialog click " + dialog + " 9008"));
        EXPECT_EQ("error: the dialog has no close box", Ask("dialog close " + about));
        EXPECT_EQ("ok 9014", Ask("dialog image " + about + " -1"));

        std::string command = closeWith;
        command.replace(command.find("%s"), 2, about);
        EXPECT_EQ("ok", Ask("dialog " + command));
        EXPECT_EQ("ok 1 " + dialog + " 9000 enabled", Ask("dialogs"));
    }
    EXPECT_EQ("ok checked", Ask("dialog checked " + dialog + " 9008"));

    EXPECT_EQ("ok", Ask("dialog click " + dialog + " 9025"));
    EXPECT_EQ(
        "ok 1 \"Tu w nastepnej - koncowej  wersji bedzie informacja o atakach aktywnych, na czym "
        "polegają i jak się bronić\" \"zamkowiec\" 0 1",
        Ask("boxes"));
    const std::string notices = Ask("notices");
    EXPECT_NE(std::string::npos, notices.find("Notifier \"To będzie w finalnej wersji:)\" 1"));
    Quit();
}

}  // namespace
}  // namespace zk
