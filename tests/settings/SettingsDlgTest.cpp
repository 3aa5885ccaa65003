// The settings dialog and the About box as behaviour, on the fake dialog port
// inside the plugin shell's fakes (host, notifier plugin, chat windows): what
// opening shows, choosing a contact, the protection check box and the
// window's height, switching the plugin off and on, OK and cancel, a marker
// longer than its field allows, the About box and the attacks button.

#include "settings/SettingsDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "FakeDialogs.h"
#include "PluginFakes.h"
#include "PluginStateFixture.h"
#include "ShellFixture.h"
#include "chatui/SetWindowTextHook.h"
#include "plugin/ZamkowiecApp.h"
#include "resource.h"  // res/: the resource identifiers
#include "settings/AboutDlg.h"
#include "settings/SettingsDialogTexts.h"
#include "state/PluginState.h"
#include "support/Files.h"
#include "support/Texts.h"

namespace zk {
namespace {

using test::FakeDialogWindow;
using test::FakeIcons;

constexpr int kFullHeight = test::kSettingsWindowRect.bottom - test::kSettingsWindowRect.top;
const std::string kTooLongMessage = "Please enter no more than 40 characters.";

// Steps of the user.
test::DialogStep Click(int control) {
    return [control](FakeDialogWindow& w, DialogEvents& e) { w.Click(e, control); };
}
test::DialogStep Choose(const std::string& entry) {
    return [entry](FakeDialogWindow& w, DialogEvents& e) { w.Choose(e, kIdContactList, entry); };
}
test::DialogStep Check(std::function<void(FakeDialogWindow&)> check) {
    return [check](FakeDialogWindow& w, DialogEvents&) { check(w); };
}

// The events of the fakes with one of these prefixes, in order.
std::vector<std::string> Events(const std::vector<std::string>& prefixes) {
    std::vector<std::string> events;
    for (const std::string& event : test::Log().Events()) {
        if (std::any_of(prefixes.begin(), prefixes.end(), [&event](const std::string& prefix) {
                return event.rfind(prefix, 0) == 0;
            })) {
            events.push_back(event);
        }
    }
    return events;
}

class SettingsDlgTest : public test::ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        Start();
        test::LoadNotifier(m_ports.modules);
        m_dialogs.dialogs.onCreate = [](FakeDialogWindow& window) {
            test::Log().Add("RunModal " + std::to_string(window.templateId));
        };
    }

    // A profile with Ala (key held), Ola (key held) and ewa (no key), the
    // test key as the user's own, and this settings file; made current.
    void SwitchProfile(const std::string& settings, bool ownKeyReadable = true) {
        const std::string profile =
            MakeProfile("p", {{"Ala", "123"}, {"Ola", "456"}, {"ewa", "789"}}, settings);
        const std::filesystem::path keys = std::filesystem::path(profile) / "keys";
        for (const char* file : {"123.pem", "456.pem"}) {
            test::WriteFileBytes((keys / file).string(), test::TestPublicKeyPem());
        }
        if (ownKeyReadable) {
            test::WriteFileBytes((keys / "pub.pem").string(), test::TestPublicKeyPem());
        }
        {
            // Settings the file lacks keep their values in memory: each run
            // starts from those at load.
            PluginState& state = TheState();
            const std::lock_guard lock(state.mutex);
            state.settings = SettingsValues{};
        }
        ProfileChangeHandler(profile.c_str());
        m_settingsFile = profile + "Zamkowiec.cfg";
        test::Log().Clear();
    }

    // Gives the contact an open chat window with the messenger's own icon and
    // an input control.
    WindowHandle OpenChat(const std::string& key) {
        const WindowHandle window = m_platform.windows.AddChatWindow(test::ForeignIcon(1));
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        state.contacts.FindOrCreate(key).chatWindow = window;
        return window;
    }
    IconHandle ChatIcon(WindowHandle chat) const { return m_platform.windows.Get(chat).smallIcon; }
    int ChatLimit(WindowHandle chat) {
        return m_platform.windows.Get(m_platform.windows.Child(chat, 1022)).limit;
    }

    // Runs theSettingsDlg with these steps; its window.
    FakeDialogWindow& Run(std::vector<test::DialogStep> steps, int* result = nullptr) {
        m_dialogs.dialogs.Script(kSettingsDialogTemplate, std::move(steps));
        const int ended = theSettingsDlg.DoModal();
        if (result != nullptr) {
            *result = ended;
        }
        for (const auto& window : m_dialogs.dialogs.Windows()) {
            if (window->templateId == kSettingsDialogTemplate) {
                m_last = window.get();
            }
        }
        return *m_last;
    }

    SettingsValues Settings() const {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        return state.settings;
    }
    int Active() const { return Paths().pluginActive; }
    std::string SettingsFile() const { return test::ReadFileBytes(m_settingsFile); }

    test::FakeDialogsInstalled m_dialogs;
    std::string m_settingsFile;
    FakeDialogWindow* m_last = nullptr;
};

TEST_F(SettingsDlgTest, OpeningShowsKeyedContactsFingerprintsLegendAndHeight) {
    struct Case {
        const char* settings;
        bool ownKeyReadable;
        bool checked;          // "Wtyczka aktywna"
        IconHandle bigIcon;    // the dialog's large icon
        bool protect;          // the protection check box
        int height;            // of the window after opening
        const char* ownShown;  // field 9015: null for the test key's fingerprint
    };
    const Case cases[] = {
        {"[Main]\r\nActive = 1\r\n", true, true, FakeIcons::HandleFor(9013), false,
         kFullHeight - 125, nullptr},
        {"[Main]\r\nActive = 0\r\nChron_przed_atakami_aktywnymi = 1\r\n", false, false,
         FakeIcons::HandleFor(9010), true, kFullHeight, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        SwitchProfile(c.settings, c.ownKeyReadable);
        const FakeDialogWindow& window = Run({});
        EXPECT_TRUE(window.initResult);
        const auto& controls = window.controls;
        EXPECT_EQ(c.checked, controls.at(kIdPluginActive).checked);
        EXPECT_EQ(c.bigIcon, window.bigIcon);
        // Only the contacts whose key is held; the list sorts them itself.
        std::vector<std::string> listed = controls.at(kIdContactList).entries;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ((std::vector<std::string>{"Ala", "Ola"}), listed);
        EXPECT_EQ(-1, controls.at(kIdContactList).chosen);
        EXPECT_EQ("Brak klucza", controls.at(kIdContactFingerprint).text);
        EXPECT_EQ(c.ownShown == nullptr ? test::TestFingerprint() : std::string(c.ownShown),
                  controls.at(kIdOwnFingerprint).text);
        EXPECT_EQ("<niekodowana>", controls.at(kIdUnencryptedMarker).text);
        EXPECT_EQ("<niepodpisana>", controls.at(kIdUnsignedMarker).text);
        EXPECT_EQ(40, controls.at(kIdUnencryptedMarker).limit);
        EXPECT_EQ(40, controls.at(kIdUnsignedMarker).limit);
        EXPECT_EQ(c.protect, controls.at(kIdProtectActiveAttacks).checked);
        // The legend's padlocks; the envelope is the template's own.
        EXPECT_EQ(FakeIcons::HandleFor(9010), controls.at(kIdIconUnencrypted).icon);
        EXPECT_EQ(FakeIcons::HandleFor(9013), controls.at(kIdIconEncrypted).icon);
        EXPECT_FALSE(controls.contains(kIdIconPlain) && controls.at(kIdIconPlain).icon);
        // Measured at full height, then cut to the check box: same left, top
        // and width.
        EXPECT_EQ(kFullHeight, theSettingsDlg.m_fullHeight);
        const ScreenRect expected{test::kSettingsWindowRect.left, test::kSettingsWindowRect.top,
                                  test::kSettingsWindowRect.right,
                                  test::kSettingsWindowRect.top + c.height};
        EXPECT_EQ(expected, window.rect);
        EXPECT_TRUE(window.messages.empty());
        EXPECT_TRUE(Events({"Notifier", "MenuSet"}).empty());
    }
}

TEST_F(SettingsDlgTest, ChoosingAContactShowsItsFingerprint) {
    SwitchProfile("[Main]\r\nActive = 1\r\n");
    Run({
        Choose("Ala"),
        Check([](FakeDialogWindow& w) {
            EXPECT_EQ(test::TestFingerprint(), w.controls.at(kIdContactFingerprint).text);
            EXPECT_EQ("Ala", theSettingsDlg.m_contactName);
        }),
        // A listed contact that has lost its key meanwhile.
        Check([](FakeDialogWindow&) {
            PluginState& state = TheState();
            const std::lock_guard lock(state.mutex);
            state.contacts.FindOrCreate("Ola").fingerprint.clear();
        }),
        Choose("Ola"),
        Check([](FakeDialogWindow& w) {
            EXPECT_EQ("Brak klucza", w.controls.at(kIdContactFingerprint).text);
        }),
    });
}

TEST_F(SettingsDlgTest, ProtectionCheckBoxRestoresAndCutsTheHeight) {
    SwitchProfile("[Main]\r\nActive = 1\r\n");
    const FakeDialogWindow& window =
        Run({Click(kIdProtectActiveAttacks), Click(kIdProtectActiveAttacks),
             Click(kIdProtectActiveAttacks)});
    std::vector<int> heights;
    for (const ScreenRect& move : window.moves) {
        EXPECT_EQ(test::kSettingsWindowRect.left, move.left);
        EXPECT_EQ(test::kSettingsWindowRect.top, move.top);
        EXPECT_EQ(test::kSettingsWindowRect.right, move.right);
        heights.push_back(move.Height());
    }
    // Opening, then each click.
    EXPECT_EQ((std::vector<int>{kFullHeight - 125, kFullHeight, kFullHeight - 125, kFullHeight}),
              heights);
    EXPECT_EQ(1, Settings().m_protectActiveAttacks) << "held in memory, not saved";
}

// Unticking "Wtyczka aktywna" gives every open chat window the neutral icon
// at once, clears the menu check and tells the user; ticking it reads the
// switches from the file again. Neither saves.
TEST_F(SettingsDlgTest, SwitchingThePluginOffAndOnFollowsInTheChatWindows) {
    SwitchProfile("[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
    const std::string file = SettingsFile();
    const WindowHandle ala = OpenChat("Ala");
    const WindowHandle ola = OpenChat("Ola");
    const IconHandle neutral = test::FakeIcons::CopyOf(test::ForeignIcon(1));
    Run({
        Click(kIdPluginActive),
        Check([&](FakeDialogWindow& w) {
            EXPECT_EQ(0, Active());
            EXPECT_EQ(FakeIcons::HandleFor(9010), w.bigIcon);
            for (const WindowHandle chat : {ala, ola}) {
                EXPECT_EQ(neutral, ChatIcon(chat));
                EXPECT_EQ(2000, ChatLimit(chat));
            }
            EXPECT_TRUE(Record("Ala")->encrypt) << "the table keeps the switches";
            EXPECT_EQ(
                (std::vector<std::string>{
                    "MenuSet 0", std::string("Notifier ") + texts::kPluginOffNotice + " done=1"}),
                Events({"Notifier", "MenuSet"}));
            // A switch changed in memory only: the file's comes back.
            PluginState& state = TheState();
            const std::lock_guard lock(state.mutex);
            state.contacts.FindOrCreate("Ala").encrypt = false;
        }),
        Click(kIdPluginActive),
        Check([&](FakeDialogWindow& w) {
            EXPECT_EQ(1, Active());
            EXPECT_EQ(FakeIcons::HandleFor(9013), w.bigIcon);
            EXPECT_EQ(FakeIcons::HandleFor(9013), ChatIcon(ala));
            EXPECT_EQ(1356, ChatLimit(ala));
            EXPECT_EQ(FakeIcons::HandleFor(9010), ChatIcon(ola));
            EXPECT_EQ(2000, ChatLimit(ola));
            EXPECT_EQ("MenuSet 8", Events({"Notifier", "MenuSet"}).back());
        }),
    });
    EXPECT_EQ(file, SettingsFile());
}

// The user switches the plugin off in a dialog opened on one profile while a
// switch to another, active profile is published: the switch lands between
// the dialog's change and its menu call (here inside that call, before the
// host takes it). The host's menu item and the chat windows end showing the
// profile in force, active, with Ala's padlock closed.
std::string g_nextProfile;
bool g_switchedInMenuCall = false;

TEST_F(SettingsDlgTest, TheMenuCheckAndPadlocksShowTheProfileInForceAfterASwitch) {
    SwitchProfile("[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
    g_nextProfile =
        MakeProfile("q", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
    test::WriteFileBytes((std::filesystem::path(g_nextProfile) / "keys" / "123.pem").string(),
                         test::TestPublicKeyPem());
    const WindowHandle ala = m_platform.windows.AddChatWindow(test::ForeignIcon(1));
    SetWindowTextHook(ala, "Ala (123)");
    ASSERT_EQ(FakeIcons::HandleFor(9013), ChatIcon(ala));
    g_switchedInMenuCall = false;
    test::SetMenuSetEntryProbe([](int flags) {
        if (flags == 0 && !g_switchedInMenuCall) {
            g_switchedInMenuCall = true;
            ProfileChangeHandler(g_nextProfile.c_str());
        }
    });
    Run({Click(kIdPluginActive), Click(kIdCancel)});
    test::SetMenuSetEntryProbe(nullptr);

    ASSERT_TRUE(g_switchedInMenuCall);
    ASSERT_EQ(g_nextProfile, Paths().profileDir);
    EXPECT_EQ(1, Active());
    EXPECT_EQ(8, test::HostCalls().menuSets.back());
    EXPECT_EQ(FakeIcons::HandleFor(9013), ChatIcon(ala));
    EXPECT_EQ(1356, ChatLimit(ala));
}

TEST_F(SettingsDlgTest, OkSavesWhatTheDialogShowsAndCancelSavesNothing) {
    for (const int button : {kIdOk, kIdCancel}) {
        SCOPED_TRACE(button == kIdOk ? "OK" : "cancel");
        SwitchProfile("[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
        const std::string before = SettingsFile();
        int result = 0;
        Run(
            {
                [](FakeDialogWindow& w, DialogEvents& e) { w.Type(e, kIdUnencryptedMarker, "!"); },
                Click(kIdProtectActiveAttacks),
                Click(kIdPluginActive),
                Click(button),
            },
            &result);
        EXPECT_EQ(button, result);
        // The handlers took the controls over in memory either way.
        EXPECT_EQ(0, Active());
        EXPECT_EQ((SettingsValues{"<niekodowana>!", 1, "<niepodpisana>"}), Settings());
        if (button == kIdCancel) {
            EXPECT_EQ(before, SettingsFile());
            continue;
        }
        const std::string saved = SettingsFile();
        EXPECT_EQ(0u, saved.find("[Main]\r\nNiepodpisana_str = <niepodpisana>\r\n"
                                 "Chron_przed_atakami_aktywnymi = 1\r\n"
                                 "Niekodowana_str = <niekodowana>!\r\nActive = 0\r\n"))
            << saved;
        EXPECT_NE(std::string::npos, saved.find("[123]\r\nActive = true\r\n"));
    }
}

// A marker longer than 40 characters can only come from a hand-edited file:
// every taking-over of the controls shows the validation message and stops
// at that field (the protection behind it is not taken), OK saves all the
// same and stays open until the text is shortened.
TEST_F(SettingsDlgTest, TooLongMarkerFailsValidationAndOkStaysOpen) {
    const std::string marker(41, 'x');
    SwitchProfile("[Main]\r\nActive = 1\r\nNiekodowana_str = " + marker + "\r\n");
    int result = 0;
    const FakeDialogWindow& window = Run(
        {
            Check([&](FakeDialogWindow& w) {
                // The selection change and the height at opening.
                EXPECT_EQ(2u, w.messages.size());
                EXPECT_EQ(kIdUnencryptedMarker, w.focus);
            }),
            Click(kIdProtectActiveAttacks),
            Check([&](FakeDialogWindow& w) {
                EXPECT_EQ(kFullHeight - 125, w.rect.Height()) << "the tick was not taken";
                EXPECT_EQ(0, Settings().m_protectActiveAttacks);
            }),
            Click(kIdOk),
            Check([&](FakeDialogWindow& w) {
                EXPECT_FALSE(w.endResult);
                const std::string saved = SettingsFile();
                EXPECT_NE(std::string::npos, saved.find("Niekodowana_str = " + marker + "\r\n"));
                EXPECT_NE(std::string::npos, saved.find("Chron_przed_atakami_aktywnymi = 0\r\n"));
                w.controls[kIdUnencryptedMarker].text = "<krotki>";
            }),
            Click(kIdOk),
        },
        &result);
    EXPECT_EQ(kIdOk, result);
    EXPECT_EQ(std::vector<std::string>(5, kTooLongMessage), window.messages);
    const std::string saved = SettingsFile();
    EXPECT_NE(std::string::npos, saved.find("Niekodowana_str = <krotki>\r\n"));
    EXPECT_NE(std::string::npos, saved.find("Chron_przed_atakami_aktywnymi = 1\r\n"));
}

// Each click on "O pluginie" shows the notice first and then the About box,
// the same object each time, modal on the dialog's thread; OK, Enter and
// Escape close it. Without a notifier plugin the box opens all the same.
TEST_F(SettingsDlgTest, AboutShowsTheNoticeThenTheBoxEachTime) {
    for (const bool notifier : {true, false}) {
        SCOPED_TRACE(notifier ? "with a notifier" : "without");
        if (!notifier) {
            m_ports.modules.Unload(host::kNotifierModule);
        }
        SwitchProfile("[Main]\r\nActive = 1\r\n");
        m_dialogs.dialogs.Script(kAboutDialogTemplate, {Click(kIdOk)});
        m_dialogs.dialogs.Script(kAboutDialogTemplate, {Click(kIdCancel)});
        Run({Click(kIdAbout), Click(kIdAbout)});
        const std::string notice = std::string("Notifier ") + texts::kAboutNotice + " done=1";
        std::vector<std::string> expected = {"RunModal 9000", notice, "RunModal 9015", notice,
                                             "RunModal 9015"};
        if (!notifier) {
            std::erase(expected, notice);
        }
        EXPECT_EQ(expected, Events({"Notifier", "RunModal"}));
        const auto& windows = m_dialogs.dialogs.Windows();
        ASSERT_LE(2u, windows.size());
        EXPECT_EQ(kIdOk, windows[windows.size() - 2]->endResult);
        EXPECT_EQ(kIdCancel, windows.back()->endResult);
        EXPECT_FALSE(m_last->endResult) << "the settings dialog stays open";
    }
}

TEST_F(SettingsDlgTest, MoreAboutAttacksShowsANoticeAndAMessage) {
    SwitchProfile("[Main]\r\nActive = 1\r\n");
    const FakeDialogWindow& window = Run({Click(kIdMoreAboutAttacks)});
    EXPECT_EQ((std::vector<std::string>{std::string("Notifier ") + texts::kMoreAboutAttacksNotice +
                                        " done=1"}),
              Events({"Notifier"}));
    EXPECT_EQ(std::vector<std::string>{texts::kMoreAboutAttacksText}, window.messages);
}

// The menu item runs the dialog on the settings thread; the plugin's end
// closes the dialogs, after which none opens.
TEST_F(SettingsDlgTest, MenuItemOpensTheDialogAndTheEndClosesIt) {
    SwitchProfile("[Main]\r\nActive = 1\r\n");
    EXPECT_EQ(5, MenuItemHandler(5));
    m_ports.threads.JoinAll();
    EXPECT_EQ((std::vector<std::string>{"RunModal 9000"}), Events({"RunModal"}));
    EXPECT_FALSE(SettingsThreadHandle.load());

    EXPECT_EQ(0, TheApp().ExitInstance());
    EXPECT_EQ(1, m_dialogs.dialogs.EndAllCalls());
    EXPECT_EQ(-1, theSettingsDlg.DoModal());
    EXPECT_EQ(1u, m_dialogs.dialogs.Windows().size());
}

TEST_F(SettingsDlgTest, TextsReadAsTheirReadableForms) {
    struct Text {
        std::string bytes;
        const char* readable;
    };
    const Text all[] = {
        {texts::kNoKey, "Brak klucza"},
        {texts::kPluginOffNotice, "UWAGA: wiadomości nię bedą deszyfrowane"},
        {texts::kAboutNotice, "ZAMKOWIEC:  Hall of fame :-)"},
        {texts::kMoreAboutAttacksNotice, "To będzie w finalnej wersji:)"},
        {texts::kMoreAboutAttacksText,
         "Tu w nastepnej - koncowej  wersji bedzie informacja o atakach aktywnych, na czym "
         "polegają i jak się bronić"},
        {texts::MaxCharsMessage(40), "Please enter no more than 40 characters."},
    };
    for (const Text& t : all) {
        EXPECT_EQ(t.readable, test::Utf8ByIconv(t.bytes));
    }
}

TEST(ResourceIds, MatchTheResourceHeader) {
    const std::pair<int, int> pairs[] = {
        {kSettingsDialogTemplate, IDD_SETTINGS},
        {kAboutDialogTemplate, IDD_ABOUT},
        {kAboutBitmapResource, IDB_ABOUT},
        {kIconUnencryptedResource, IDI_UNENCRYPTED},
        {kIconEncryptedResource, IDI_ENCRYPTED},
        {kIconNeutralResource, IDI_PLAIN},
        {kIdPluginActive, IDC_PLUGIN_ACTIVE},
        {kIdAbout, IDC_ABOUT},
        {kIdContactFingerprint, IDC_CONTACT_FINGERPRINT},
        {kIdContactList, IDC_CONTACT_LIST},
        {kIdOwnFingerprint, IDC_OWN_FINGERPRINT},
        {kIdUnencryptedMarker, IDC_UNENCRYPTED_MARKER},
        {kIdIconPlain, IDC_ICON_PLAIN},
        {kIdIconUnencrypted, IDC_ICON_UNENCRYPTED},
        {kIdIconEncrypted, IDC_ICON_ENCRYPTED},
        {kIdProtectActiveAttacks, IDC_PROTECT_ACTIVE_ATTACKS},
        {kIdUnsignedMarker, IDC_UNSIGNED_MARKER},
        {kIdMoreAboutAttacks, IDC_MORE_ABOUT_ATTACKS},
        {kIdStatic, IDC_STATIC},
    };
    for (const auto& [ours, resource] : pairs) {
        EXPECT_EQ(resource, ours);
    }
}

}  // namespace
}  // namespace zk
