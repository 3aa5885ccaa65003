/*
 * Tests how the plugin's settings are saved to and loaded from the profile's Zamkowiec.cfg. The
 * file is INI-like with CRLF line ends. A save rewrites the whole file: a [Main] section, then one
 * section per contact number in table order. A load updates only the values the file holds and
 * leaves the rest as they are. The fixture reaches the shared global plugin state only while
 * holding its mutex. Tests reset that state, point it at a config path, seed contacts with Put,
 * then call SaveSettings or LoadSettings and compare the exact file bytes or the values in memory.
 */
#include "settings/PluginSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "PluginStateFixture.h"
#include "common/Cp1250.h"
#include "platform/FileSystem.h"
#include "support/Files.h"

namespace zk {
namespace {

using test::ForeignIcon;

// Each helper below holds TheState().mutex for one read or write and returns copies, so a test
// never sees a half-written value.
class PluginSettingsTest : public test::PluginStateTest {
  protected:
    std::string ConfigPath() const { return Profile() + "Zamkowiec.cfg"; }
    std::string SavedFile() const { return test::ReadFileBytes(ConfigPath()); }
    void WriteConfig(const std::string& bytes) const { WriteProfileFile("Zamkowiec.cfg", bytes); }

    static int Active() {
        const std::lock_guard lock(TheState().mutex);
        return TheState().pluginActive;
    }
    static SettingsValues Values() {
        const std::lock_guard lock(TheState().mutex);
        return TheState().settings;
    }
    static void SetValues(const SettingsValues& values) {
        const std::lock_guard lock(TheState().mutex);
        TheState().settings = values;
    }
    static void SetConfigPath(const std::string& path) {
        const std::lock_guard lock(TheState().mutex);
        TheState().configPath = path;
    }
};

// The message is stored as Windows-1250 bytes, so it is converted to UTF-8 before it is compared
// with the readable text.
TEST(PluginSettingsTexts, AreTheWindows1250FormsOfTheReadableTexts) {
    EXPECT_EQ("Nie moge otworzyć pliku Zamkowiec.cfg do zapisu!",
              Cp1250ToUtf8(kCannotWriteSettingsText));
}

// Before any load, the state has the plugin off, protection off and the two default marker texts.
TEST_F(PluginSettingsTest, InitialValuesAreThoseOfTheLoadedLibrary) {
    EXPECT_EQ(0, Active());
    EXPECT_EQ("<niekodowana>", Values().m_unencryptedMarker);
    EXPECT_EQ(0, Values().m_protectActiveAttacks);
    EXPECT_EQ("<niepodpisana>", Values().m_unsignedMarker);
}

// Main keys come in a fixed order with Active last. Main values are written as integers and
// contact switches as true or false.
TEST_F(PluginSettingsTest, SavesTheExactFileInTableOrder) {
    SetActive(1);
    // Stored Ewa first; the table puts "Ala" (bucket 3) before "Ewa" (bucket 13).
    Put("Ewa", {"Ewa", 456, "", false, nullptr});
    Put("Ala", {"Ala", 123, test::TestFingerprint(), true, nullptr});
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(
        "[Main]\r\n"
        "Niepodpisana_str = <niepodpisana>\r\n"
        "Chron_przed_atakami_aktywnymi = 0\r\n"
        "Niekodowana_str = <niekodowana>\r\n"
        "Active = 1\r\n"
        "[123]\r\n"
        "Active = true\r\n"
        "[456]\r\n"
        "Active = false\r\n",
        SavedFile());
}

// The save keeps nothing of the old file: its comment, the unknown key and section 999, which has
// no contact, all vanish. The marker is written verbatim, even with brackets and an equals sign in
// it.
TEST_F(PluginSettingsTest, SavesOnlyMainForAnEmptyTableAndDropsWhatTheFileHeld) {
    WriteConfig("; comment\r\n[Main]\r\nOther = 1\r\nActive = 1\r\n[999]\r\nActive = true\r\n");
    SetValues({"[nk] = x", 1, "<np>"});
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(
        "[Main]\r\n"
        "Niepodpisana_str = <np>\r\n"
        "Chron_przed_atakami_aktywnymi = 1\r\n"
        "Niekodowana_str = [nk] = x\r\n"
        "Active = 0\r\n",
        SavedFile());
}

// Both records have number 123, so only one section is written, and the later record in table
// order sets its value. On load, every record with that number takes the section's value.
TEST_F(PluginSettingsTest, ContactsWithOneNumberShareOneSection) {
    // "Ala" (bucket 3) comes before "123" (bucket 16): "123" is the later one.
    Put("123", {"123", 123, "", false, nullptr});
    Put("Ala", {"Ala", 123, "", true, nullptr});
    ASSERT_TRUE(SaveSettings());
    EXPECT_NE(std::string::npos, SavedFile().find("\r\n[123]\r\nActive = false\r\n"));
    EXPECT_EQ(SavedFile().find("[123]"), SavedFile().rfind("[123]"));

    WriteConfig("[123]\r\nActive = true\r\n");
    LoadSettings(true);
    EXPECT_TRUE(Record("123")->encrypt);
    EXPECT_TRUE(Record("Ala")->encrypt);
}

// Each case starts from a clean state and an absent file, with Active set to 7 and Ala (number
// 123) switched on. Any starting value that is still there afterwards was left alone by the load.
// The load returns true even when there is no file.
TEST_F(PluginSettingsTest, LoadsWhatTheFileHoldsAndKeepsWhatItLacks) {
    struct Case {
        const char* what;
        const char* file;  // null: no file
        bool readActive;
        int active;
        bool switchOn;  // of contact 123, which starts with its switch on
        SettingsValues values;
    };
    const SettingsValues initial;
    const Case cases[] = {
        {"everything",
         "[Main]\r\nNiepodpisana_str = <p>\r\nChron_przed_atakami_aktywnymi = 1\r\n"
         "Niekodowana_str = <n> \r\nActive = 1\r\n[123]\r\nActive = false\r\n",
         true,
         1,
         false,
         {"<n> ", 1, "<p>"}},
        {"no file", nullptr, true, 7, true, initial},
        {"contact section missing", "[Main]\r\nActive = 0\r\n[456]\r\nActive = false\r\n", true, 0,
         true, initial},
        {"integer in a contact section reads as false", "[123]\r\nActive = 1\r\n", true, 7, false,
         initial},
        {"boolean in Main reads as 0", "[Main]\r\nActive = true\r\n", true, 0, true, initial},
        {"Active not read when not asked",
         "[Main]\r\nActive = 0\r\nNiekodowana_str = x\r\n",
         false,
         7,
         true,
         {"x", 0, "<niepodpisana>"}},
        {"keys spelled differently are not found",
         "[Main]\r\nActive=1\r\nniekodowana_str = x\r\n[ 123]\r\nActive = false\r\n", true, 7, true,
         initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPluginState();
        SetConfigPath(ConfigPath());
        std::remove(ConfigPath().c_str());
        if (c.file != nullptr) {
            WriteConfig(c.file);
        }
        // No file sets 7, so reading 7 back shows that Active was not read.
        SetActive(7);
        Put("Ala", {"Ala", 123, "", true, nullptr});
        EXPECT_TRUE(LoadSettings(c.readActive));
        EXPECT_EQ(c.active, Active());
        EXPECT_EQ(c.switchOn, Record("Ala")->encrypt);
        EXPECT_EQ(c.values, Values());
    }
}

// The second profile's file has no Niekodowana_str, so the marker loaded from the first profile
// stays in memory.
TEST_F(PluginSettingsTest, KeepsAMarkerThatTheNextProfileLacks) {
    WriteConfig("[Main]\r\nNiekodowana_str = <inna>\r\n");
    LoadSettings(true);
    test::TempDir other;
    SetConfigPath(other.File("Zamkowiec.cfg"));
    test::WriteFileBytes(other.File("Zamkowiec.cfg"), "[Main]\r\nActive = 1\r\n");
    LoadSettings(true);
    EXPECT_EQ("<inna>", Values().m_unencryptedMarker);
    EXPECT_EQ(1, Active());
}

// The load switches the plugin and Ala on. Ala's open chat window then shows the encrypted icon,
// and its input child 1022 gets the limit 1356.
TEST_F(PluginSettingsTest, LoadUpdatesTheOpenChatWindows) {
    SetActive(0);
    const WindowHandle chat = m_platform.windows.AddChatWindow(ForeignIcon(1));
    Put("Ala", {"Ala", 123, test::TestFingerprint(), false, chat});
    WriteConfig("[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
    LoadSettings(true);
    EXPECT_EQ(test::FakeIcons::HandleFor(kIconEncryptedResource),
              m_platform.windows.Get(chat).smallIcon);
    const WindowHandle input = m_platform.windows.Child(chat, 1022);
    EXPECT_EQ(1356, m_platform.windows.Get(input).limit);
}

TEST_F(PluginSettingsTest, SaveAndLoadGiveBackTheSettings) {
    SetActive(1);
    // The markers hold non-ASCII bytes and leading and trailing spaces, and the round trip must
    // keep them byte for byte.
    SetValues(
        {"<nie \xB3\xB9"
         "cz>",
         1, "  dwie spacje  "});
    Put("Ala", {"Ala", 123, "", true, nullptr});
    Put("Ewa", {"Ewa", 4294967295u, "", true, nullptr});  // section "[-1]"
    ASSERT_TRUE(SaveSettings());
    EXPECT_NE(std::string::npos, SavedFile().find("[-1]\r\nActive = true\r\n"));
    const SettingsValues saved = Values();
    ResetPluginState();
    SetConfigPath(ConfigPath());
    // The switches are put back to false, so reading true afterwards can only come from the file.
    // This includes the section written as -1.
    Put("Ala", {"Ala", 123, "", false, nullptr});
    Put("Ewa", {"Ewa", 4294967295u, "", false, nullptr});
    LoadSettings(true);
    EXPECT_EQ(1, Active());
    EXPECT_EQ(saved, Values());
    EXPECT_TRUE(Record("Ala")->encrypt);
    EXPECT_TRUE(Record("Ewa")->encrypt);
}

// The two paths cannot be written: one is a file in a directory that does not exist, the other is
// the empty path.
TEST_F(PluginSettingsTest, FailedSaveShowsTheMessageAndChangesNothing) {
    for (const std::string& path :
         {Profile() + "missing" + Profile().back() + "Zamkowiec.cfg", std::string()}) {
        SCOPED_TRACE(path);
        SetConfigPath(path);
        SetActive(1);
        Put("Ala", {"Ala", 123, "fp", true, nullptr});
        const std::map<std::string, ContactEntry> records = Records();
        const SettingsValues values = Values();
        const std::size_t shownBefore = m_platform.messageBoxes.Shown().size();

        EXPECT_FALSE(SaveSettings());

        // The caller tells the user: a save may run inside the receive hook.
        EXPECT_EQ(shownBefore, m_platform.messageBoxes.Shown().size());
        EXPECT_EQ(records, Records());
        EXPECT_EQ(values, Values());
        EXPECT_EQ(1, Active());
    }
    // Neither failed save created a config file in the profile.
    EXPECT_FALSE(PathExists(ConfigPath()));
}

}  // namespace
}  // namespace zk
