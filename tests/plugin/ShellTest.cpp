// The application object in a fake host: start and end, the hooks, the menu
// item and the settings thread, the profile switch, notices through other
// plugins.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PluginStateFixture.h"
#include "ShellFixture.h"
#include "chatui/ContextMenu.h"
#include "chatui/LengthWarning.h"
#include "chatui/SetWindowTextHook.h"
#include "common/Cp1250.h"
#include "contacts/ContactTable.h"
#include "crypto/CryptoTexts.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/PublicKeyMessage.h"
#include "intercept/SocketHooks.h"
#include "plugin/PluginTexts.h"
#include "plugin/ZamkowiecApp.h"
#include "settings/PluginSettings.h"
#include "state/PluginState.h"
#include "state/SharedContacts.h"
#include "support/Files.h"

namespace zk {
namespace {

using test::Contact;
using test::HostCalls;
using test::Log;

template <typename Function>
void* Address(Function function) {
    return reinterpret_cast<void*>(function);
}

const std::string kSeparator(1, static_cast<char>(std::filesystem::path::preferred_separator));

int CountEvents(const std::string& prefix) {
    int count = 0;
    for (const std::string& event : Log().Events()) {
        count += event.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

class ShellTest : public test::ShellTest {};

// ---- Start and end ----------------------------------------------------------------

TEST_F(ShellTest, RefusesToStartWithoutAUsableHost) {
    struct Case {
        const char* what;
        bool hostLoaded;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"no host", false, {}},
        {"host without MenuSet", true, {"MenuSet"}},
        {"host without Hook", true, {"Hook"}},
        {"host without OnProfileChange", true, {"OnProfileChange"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ports.modules.Unload("powergg.dll");
        if (c.hostLoaded) {
            test::InstallFakeHost(m_ports.modules, c.missing);
        }
        Log().Clear();

        EXPECT_FALSE(TheApp().InitInstance());
        EXPECT_FALSE(TheApp().Started());
        // Nothing registered, hooked or loaded: the host shows no trace of it.
        const test::FakeHostCalls calls = HostCalls();
        EXPECT_TRUE(calls.menuInits.empty());
        EXPECT_TRUE(calls.hooks.empty());
        EXPECT_EQ(nullptr, calls.profileCallback);
        EXPECT_EQ(nullptr, calls.buddyCallback);
        EXPECT_EQ(nullptr, g_underlyingRecv);
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        EXPECT_EQ((std::array<IconHandle, 3>{}), state.icons);
    }
}

// A host that reports the current profile from inside OnProfileChange calls
// back while the plugin is still starting (on Windows under the loader lock).
// The switch waits until the start is complete and then runs on a thread of
// its own, in the order of the reports: the report returns at once, every
// hook is installed before the switch, and the profile is in place after it.
TEST_F(ShellTest, AProfileReportedInsideRegistrationIsSwitchedAfterTheStart) {
    const std::string first = MakeProfile("early", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n");
    test::ReportProfileAtRegistration(first);
    ASSERT_TRUE(TheApp().InitInstance());
    // A report after the start, while the early one may still be worked off,
    // waits its turn.
    const std::string second = MakeProfile("later", {{"Ola", "456"}}, "[Main]\r\nActive = 0\r\n");
    ProfileChangeHandler(second.c_str());
    m_ports.threads.JoinAll();

    const std::vector<std::string> events = Log().Events();
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    ASSERT_LT(at("reported"), static_cast<std::ptrdiff_t>(events.size()));
    EXPECT_EQ(at("report " + first) + 1, at("reported")) << "the report returned at once";
    EXPECT_LT(at("Hook user32.dll TrackPopupMenu"), at("MenuSet 8")) << "started before the switch";
    EXPECT_EQ(1, m_ports.threads.Attempts());
    EXPECT_EQ(second, Paths().profileDir);
    EXPECT_EQ(0, Paths().pluginActive);
    EXPECT_EQ((std::vector<int>{8, 0}), HostCalls().menuSets);  // both switches, in order
    EXPECT_EQ(1u, Records().count("Ala"));
    EXPECT_EQ(1u, Records().count("Ola"));
}

// The same report when no thread can be started (a process short of memory or
// address space, as a 32-bit messenger with many plugins may be): on Windows
// InitInstance runs inside DllMain, under the loader lock, and the switch must
// still not run there -- its key generation's box runs a message loop that
// dispatches the messenger's windows while every other thread's start and end
// waits for the loader lock. Nothing of the switch (the key generation's box,
// the menu check) may happen before InitInstance has returned.
TEST_F(ShellTest, AProfileReportedInsideRegistrationIsNotSwitchedInsideTheStart) {
    const std::string early =
        MakeProfile("early", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n", /*withKeys=*/false);
    test::ReportProfileAtRegistration(early);
    m_ports.threads.SetFailing(true);
    ASSERT_TRUE(TheApp().InitInstance());

    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty())
        << "the key generation's box was shown inside the start, under the loader lock";
    EXPECT_TRUE(HostCalls().menuSets.empty()) << "the switch ran inside the start";
    EXPECT_FALSE(std::filesystem::exists(early + "keys" + kSeparator + "private.pem"))
        << "a key pair was generated inside the start";

    // The host's next call into the plugin (here the menu item) sets the
    // profile up first, on its own thread.
    MenuItemHandler(0);
    EXPECT_EQ(early, Paths().profileDir);
    EXPECT_EQ(1, Paths().pluginActive);
    EXPECT_TRUE(std::filesystem::exists(early + "keys" + kSeparator + "private.pem"));
    EXPECT_EQ(std::vector<int>{8}, HostCalls().menuSets);
}

// Two profiles reported inside the registration wait, with no thread to work
// them off, for the host's next call. A third reported while the first of
// them waits in its key generation's box (the box's loop runs the host's
// report) comes after the second: the profile reported last is left in force.
TEST_F(ShellTest, AProfileReportedWhileKeptReportsAreWorkedOffIsLeftInForce) {
    const std::string first =
        MakeProfile("first", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n", /*withKeys=*/false);
    const std::string second = MakeProfile("second", {{"Ola", "456"}}, "[Main]\r\nActive = 1\r\n");
    const std::string last = MakeProfile("last", {{"Ewa", "789"}}, "[Main]\r\nActive = 1\r\n");
    test::ReportProfileAtRegistration(first);
    test::ReportProfileAtRegistration(second);
    m_ports.threads.SetFailing(true);
    ASSERT_TRUE(TheApp().InitInstance());
    bool reported = false;
    m_platform.messageBoxes.OnShow([&](const test::FakeMessageBoxes::Box&) {
        if (!std::exchange(reported, true)) {
            ProfileChangeHandler(last.c_str());
        }
    });

    MenuItemHandler(0);
    m_platform.messageBoxes.OnShow(nullptr);

    ASSERT_TRUE(reported) << "no key generation box";
    EXPECT_EQ(last, Paths().profileDir);
}

TEST_F(ShellTest, StartRegistersTheMenuAndCallbacksThenHooksInOrder) {
    ASSERT_TRUE(TheApp().InitInstance());
    EXPECT_TRUE(TheApp().Started());

    const std::vector<std::string> expected = {
        "FindLoaded powergg.dll",
        "MenuInit Zamkowiec 0",
        "OnProfileChange",
        "OnBuddyListChange",
        "Hook wsock32.dll recv",
        "Hook wsock32.dll send",
        "Hook user32.dll SetWindowTextA",
        "Hook user32.dll MessageBoxA",
        "Hook user32.dll TrackPopupMenu",
    };
    EXPECT_EQ(expected, Log().Events());

    const test::FakeHostCalls calls = HostCalls();
    EXPECT_EQ(&MenuItemHandler, calls.menuHandler);
    EXPECT_EQ(&ProfileChangeHandler, calls.profileCallback);
    EXPECT_EQ(&BuddyListChangeHandler, calls.buddyCallback);
    const std::vector<void*> replacements = {Address(&RecvHook), Address(&SendHook),
                                             Address(&SetWindowTextHook), Address(&MessageBoxHook),
                                             Address(&TrackPopupMenuHook)};
    ASSERT_EQ(replacements.size(), calls.hooks.size());
    for (std::size_t i = 0; i < replacements.size(); ++i) {
        EXPECT_EQ(replacements[i], calls.hooks[i].replacement) << calls.hooks[i].function;
    }

    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    EXPECT_EQ((std::array<IconHandle, 3>{test::FakeIcons::HandleFor(9010),
                                         test::FakeIcons::HandleFor(9013),
                                         test::FakeIcons::HandleFor(9016)}),
              state.icons);
    EXPECT_EQ(0, state.pluginActive);
}

// Until their own behaviour exists, and before any profile, the hooks hand
// every call to the underlying function unchanged.
TEST_F(ShellTest, HooksPassCallsThroughAndRememberTheSocket) {
    Start();
    char buffer[16] = {};
    EXPECT_EQ(test::kUnderlyingRecvResult, RecvHook(42, buffer, 8, 2));
    EXPECT_EQ(test::kUnderlyingSendResult, SendHook(43, buffer, 5, 0));
    EXPECT_EQ(test::kUnderlyingMessageBoxResult, MessageBoxHook(nullptr, "tekst", "tytul", 0x30));
    EXPECT_EQ(test::kUnderlyingTrackPopupMenuResult,
              TrackPopupMenuHook(nullptr, 0x102, 10, 20, 0, nullptr, nullptr));
    const WindowHandle window = m_platform.windows.Add("Edit");
    EXPECT_EQ(1, SetWindowTextHook(window, "abc"));
    EXPECT_EQ("abc", m_platform.windows.Get(window).title);

    const std::vector<std::string> expected = {
        "recv 42 8 2", "send 43 5 0", "MessageBoxA tekst tytul 48", "TrackPopupMenu 258 10 20"};
    EXPECT_EQ(expected, Log().Events());
    PluginState& state = TheState();
    {
        // The receive's socket; a send while inactive leaves it.
        const std::lock_guard lock(state.mutex);
        EXPECT_EQ(42u, state.socket);
        state.pluginActive = 1;
    }
    SendHook(44, buffer, 5, 0);
    const std::lock_guard lock(state.mutex);
    EXPECT_EQ(44u, state.socket);
}

// The three icons the plugin loaded are destroyed at the end, also the
// neutral one that the copy of a chat window's icon took the place of, and
// that copy; the chat window's icon itself belongs to the messenger and stays.
TEST_F(ShellTest, EndDestroysOnlyThePluginsOwnIcons) {
    for (const bool captured : {false, true}) {
        SCOPED_TRACE(captured ? "neutral icon taken from a chat window" : "own neutral icon");
        Start();
        bool detached = false;
        static bool* detachedFlag;
        detachedFlag = &detached;
        SetSettingsDialogRuntime({nullptr, [] { *detachedFlag = true; }});
        const std::size_t destroyedBefore = m_platform.icons.Destroyed().size();
        PluginState& state = TheState();
        {
            const std::lock_guard lock(state.mutex);
            state.contacts.FindOrCreate("Ala").uin = 123;
            state.pluginActive = 1;
        }
        if (captured) {
            SetWindowTextHook(m_platform.windows.AddChatWindow(test::ForeignIcon(3)), "123");
            const std::lock_guard lock(state.mutex);
            ASSERT_EQ(test::FakeIcons::CopyOf(test::ForeignIcon(3)), state.icons[kIconNeutral]);
        }
        test::LoadNotifier(m_ports.modules);
        ASSERT_TRUE(TheApp().FindNotifiers());

        EXPECT_EQ(0, TheApp().ExitInstance());
        EXPECT_FALSE(TheApp().Started());
        EXPECT_TRUE(detached);

        std::vector<IconHandle> destroyed = m_platform.icons.Destroyed();
        destroyed.erase(destroyed.begin(),
                        destroyed.begin() + static_cast<std::ptrdiff_t>(destroyedBefore));
        std::vector<IconHandle> expected{test::FakeIcons::HandleFor(9010),
                                         test::FakeIcons::HandleFor(9013)};
        if (captured) {
            expected.push_back(test::FakeIcons::CopyOf(test::ForeignIcon(3)));
        }
        expected.push_back(test::FakeIcons::HandleFor(9016));
        EXPECT_EQ(expected, destroyed);
        EXPECT_EQ(0, TheApp().ShowNotification("po"));
        const std::lock_guard lock(state.mutex);
        EXPECT_EQ(0u, state.contacts.Size());
        EXPECT_EQ(0, state.pluginActive);
        EXPECT_EQ(nullptr, state.replacedNeutralIcon);
        SetSettingsDialogRuntime({});
    }
}

// ---- The menu item -----------------------------------------------------------------

TEST_F(ShellTest, MenuCheckFollowsTheFlag) {
    Start();
    TheApp().UpdateMenuCheck(true);
    TheApp().UpdateMenuCheck(false);
    EXPECT_EQ((std::vector<std::string>{"MenuSet 8", "MenuSet 0"}), Log().Events());
}

// The settings dialog's stand-in: waits until the test lets it close.
struct DialogGate {
    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0;
    bool mayClose = false;
};
DialogGate g_gate;

void GatedDialog() {
    std::unique_lock lock(g_gate.mutex);
    ++g_gate.opened;
    g_gate.changed.notify_all();
    g_gate.changed.wait(lock, [] { return g_gate.mayClose; });
}

TEST_F(ShellTest, MenuOpensOneSettingsDialogAtATime) {
    Start();
    {
        const std::lock_guard lock(g_gate.mutex);
        g_gate.opened = 0;
        g_gate.mayClose = false;
    }
    SetSettingsDialogRuntime({&GatedDialog, nullptr});

    EXPECT_EQ(5, MenuItemHandler(5));
    {
        std::unique_lock lock(g_gate.mutex);
        g_gate.changed.wait(lock, [] { return g_gate.opened == 1; });
    }
    // Chosen again while the dialog is open: nothing happens.
    EXPECT_EQ(6, MenuItemHandler(6));
    EXPECT_EQ(1, m_ports.threads.Attempts());

    {
        const std::lock_guard lock(g_gate.mutex);
        g_gate.mayClose = true;
    }
    g_gate.changed.notify_all();
    m_ports.threads.JoinAll();
    EXPECT_FALSE(SettingsThreadHandle.load());

    // Closed: the next choice opens it again.
    EXPECT_EQ(7, MenuItemHandler(7));
    m_ports.threads.JoinAll();
    EXPECT_EQ(2, m_ports.threads.Attempts());
    const std::lock_guard lock(g_gate.mutex);
    EXPECT_EQ(2, g_gate.opened);
}

TEST_F(ShellTest, FailedThreadStartLeavesTheMenuUsable) {
    Start();
    static int runs;
    runs = 0;
    SetSettingsDialogRuntime({[] { ++runs; }, nullptr});
    m_ports.threads.SetFailing(true);

    EXPECT_EQ(3, MenuItemHandler(3));
    EXPECT_FALSE(SettingsThreadHandle.load());
    EXPECT_EQ(std::vector<std::string>{texts::kCannotOpenSettings},
              m_platform.messageBoxes.Shown());

    m_ports.threads.SetFailing(false);
    EXPECT_EQ(4, MenuItemHandler(4));
    m_ports.threads.JoinAll();
    EXPECT_EQ(2, m_ports.threads.Attempts());
    EXPECT_EQ(1, runs);
    EXPECT_FALSE(SettingsThreadHandle.load());
}

// ---- The profile switch ------------------------------------------------------------

TEST_F(ShellTest, FirstSwitchGeneratesKeysFillsContactsAndLoadsSettings) {
    Start();
    test::LoadNotifier(m_ports.modules);
    const std::string profile = MakeProfile("first", {{"Ala", "123"}, {"Ola", "456"}, {"", "789"}},
                                            "[Main]\r\nNiekodowana_str = <jawny>\r\nActive = 1\r\n"
                                            "[123]\r\nActive = true\r\n",
                                            /*withKeys=*/false);

    HostCalls().profileCallback(profile.c_str());

    // A key pair, announced through the notifier found at this switch.
    const std::string keys = profile + "keys" + kSeparator;
    const std::string publicKey = test::ReadFileBytes(keys + "pub.pem");
    EXPECT_EQ(0u, publicKey.find("-----BEGIN RSA PUBLIC KEY-----"));
    EXPECT_NE(std::string::npos,
              test::ReadFileBytes(keys + "private.pem").find("-----BEGIN RSA PRIVATE KEY-----"));
    const std::string notice = std::string("Notifier ") + texts::kKeyGenerationNotice + " done=1";
    EXPECT_EQ(1, CountEvents("Notifier "));

    // The order: notifiers looked up, keys made, settings loaded, menu set.
    const int lookup = Log().IndexOf("FindLoaded Notifier.dll");
    const int generated = Log().IndexOf(notice);
    const int menu = Log().IndexOf("MenuSet 8");
    EXPECT_LT(-1, lookup);
    EXPECT_LT(lookup, generated);
    EXPECT_LT(generated, menu);
    EXPECT_EQ("MenuSet 8", Log().Events().back());

    // Contacts from the address book; the settings applied to them (so they
    // were refreshed before the settings were loaded).
    const auto records = Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(123u, records.at("Ala").uin);
    EXPECT_TRUE(records.at("Ala").encrypt);
    EXPECT_EQ(456u, records.at("Ola").uin);
    EXPECT_FALSE(records.at("Ola").encrypt);
    EXPECT_EQ(789u, records.at("789").uin);

    const test::StatePaths paths = Paths();
    EXPECT_EQ(profile, paths.profileDir);
    EXPECT_EQ(keys, paths.keysDir);
    EXPECT_EQ(keys, KeyDirectory());
    EXPECT_EQ(profile + "Zamkowiec.cfg", paths.configPath);
    EXPECT_EQ(profile + "smseab.dat", paths.addressBookPath);
    EXPECT_EQ(1, paths.pluginActive);
    EXPECT_EQ("<jawny>", PassThroughPrefix());
    EXPECT_EQ(profile + "smseab.dat", SeedFiles()[0]);

    // Switching to it again finds both key files: no new pair.
    HostCalls().profileCallback(profile.c_str());
    EXPECT_EQ(1, CountEvents("Notifier "));
    EXPECT_EQ(publicKey, test::ReadFileBytes(keys + "pub.pem"));
}

TEST_F(ShellTest, SecondProfileKeepsTheFirstProfilesContacts) {
    Start();
    const std::string first =
        MakeProfile("a", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
    const std::string second = MakeProfile("b", {{"Ewa", "789"}}, "[Main]\r\nActive = 0\r\n");

    ProfileChangeHandler(first.c_str());
    ProfileChangeHandler(second.c_str());

    const auto records = Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(123u, records.at("Ala").uin);
    EXPECT_EQ(789u, records.at("Ewa").uin);
    const test::StatePaths paths = Paths();
    EXPECT_EQ(second, paths.profileDir);
    EXPECT_EQ(second + "Zamkowiec.cfg", paths.configPath);
    EXPECT_EQ(second + "keys" + kSeparator, KeyDirectory());
    EXPECT_EQ(0, paths.pluginActive);
    EXPECT_EQ((std::vector<int>{8, 0}), HostCalls().menuSets);
}

// A switch reported on another thread while one runs waits for it: the first
// is held at its last step (the menu check) for a while, and the second must
// not begin meanwhile.
struct SwitchProbe {
    std::string second;
    std::thread secondSwitch;
    bool secondBeganDuringFirst = false;
    bool probed = false;
};
SwitchProbe g_probe;

// Runs on the first switch's thread, from its menu check.
void HoldFirstSwitch(int) {
    if (g_probe.probed) {
        return;
    }
    g_probe.probed = true;
    g_probe.secondSwitch = std::thread([] { ProfileChangeHandler(g_probe.second.c_str()); });
    // Step 1 of the second switch looks for the notifier plugins. (A loaded
    // machine can only make this miss a fault, never report a false one.)
    for (int i = 0; i < 60 && !g_probe.secondBeganDuringFirst; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_probe.secondBeganDuringFirst = CountEvents("FindLoaded Notifier.dll") > 1;
    }
}

TEST_F(ShellTest, ProfileSwitchesRunOneAtATime) {
    Start();
    const std::string first = MakeProfile("one", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n");
    g_probe.second = MakeProfile("two", {{"Ewa", "789"}}, "[Main]\r\nActive = 0\r\n");
    test::SetMenuSetProbe(&HoldFirstSwitch);

    ProfileChangeHandler(first.c_str());
    g_probe.secondSwitch.join();

    EXPECT_TRUE(g_probe.probed);
    EXPECT_FALSE(g_probe.secondBeganDuringFirst);
    EXPECT_EQ(2, CountEvents("FindLoaded Notifier.dll"));
    EXPECT_EQ(g_probe.second, Paths().profileDir);
    EXPECT_EQ((std::vector<int>{8, 0}), HostCalls().menuSets);
}

TEST_F(ShellTest, MarkerLongerThanThePrefixHoldsIsCut) {
    Start();
    const std::string marker(300, 'm');
    const std::string profile =
        MakeProfile("long-marker", {}, "[Main]\r\nNiekodowana_str = " + marker + "\r\n");
    ProfileChangeHandler(profile.c_str());
    EXPECT_EQ(marker.substr(0, kMaxPassThroughPrefixLength), PassThroughPrefix());
}

TEST_F(ShellTest, ProfileWithoutTrailingSeparatorKeepsItsFilesInside) {
    Start();
    std::string profile = MakeProfile("bare", {{"Ala", "123"}});
    profile.pop_back();
    ProfileChangeHandler(profile.c_str());
    const test::StatePaths paths = Paths();
    EXPECT_EQ(profile, paths.profileDir);
    EXPECT_EQ(profile + kSeparator + "Zamkowiec.cfg", paths.configPath);
    EXPECT_EQ(profile + kSeparator + "smseab.dat", paths.addressBookPath);
    EXPECT_EQ(profile + kSeparator + "keys" + kSeparator, paths.keysDir);
    EXPECT_EQ(1u, Records().count("Ala"));
}

// A profile whose path does not fit the plugin's paths is refused whole: the
// plugin stays inactive for it and says why, rather than working on cut paths.
TEST_F(ShellTest, UnusableProfilePathLeavesThePluginInactive) {
    Start();
    const std::string good =
        MakeProfile("good", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n");
    test::WriteFileBytes(good + "keys" + kSeparator + "123.pem", test::TestPublicKeyPem());
    const WindowHandle chat = m_platform.windows.AddChatWindow(test::ForeignIcon(7));
    const std::string base = m_dir.path().string() + kSeparator;
    ASSERT_LT(base.size() + 2, kMaxProfileDirectoryLength) << "temporary directory too deep";
    // Existing directories whose path with its separator has 236 and 237
    // characters.
    auto profileOfLength = [&base](std::size_t length) {
        const std::string name(length - base.size() - 1, 'p');
        std::filesystem::create_directories(base + name);
        return base + name + kSeparator;
    };
    const std::string longest = profileOfLength(kMaxProfileDirectoryLength);
    const std::string tooLong = profileOfLength(kMaxProfileDirectoryLength + 1);

    struct Case {
        const char* what;
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"too long", tooLong.c_str(), texts::kProfilePathTooLong},
        {"empty", "", texts::kNoProfileDirectory},
        {"null", nullptr, texts::kNoProfileDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileChangeHandler(good.c_str());
        ASSERT_EQ(1, Paths().pluginActive);
        SetWindowTextHook(chat, "Ala");
        ASSERT_EQ(test::FakeIcons::HandleFor(9013), m_platform.windows.Get(chat).smallIcon);
        const std::size_t shownBefore = m_platform.messageBoxes.Shown().size();

        ProfileChangeHandler(c.path);

        const std::vector<std::string> shown = m_platform.messageBoxes.Shown();
        ASSERT_EQ(shownBefore + 1, shown.size());
        EXPECT_EQ(c.message, shown.back());
        const test::StatePaths paths = Paths();
        EXPECT_EQ(0, paths.pluginActive);
        EXPECT_EQ("", paths.profileDir);
        EXPECT_EQ("", paths.keysDir);
        EXPECT_EQ("", paths.configPath);
        EXPECT_EQ("", paths.addressBookPath);
        EXPECT_EQ("", KeyDirectory());
        EXPECT_EQ("", SeedFiles()[0]);
        EXPECT_EQ(0, HostCalls().menuSets.back());
        // The open chat no longer shows a padlock.
        EXPECT_EQ(test::FakeIcons::CopyOf(test::ForeignIcon(7)),
                  m_platform.windows.Get(chat).smallIcon);
        EXPECT_EQ(2000, m_platform.windows.Get(m_platform.windows.Child(chat, 1022)).limit);
        EXPECT_FALSE(std::filesystem::exists(tooLong + "keys"));
        // The contacts stay, as at every switch; no save can reach a file.
        EXPECT_EQ(1u, Records().count("Ala"));
        EXPECT_FALSE(SaveSettings());
    }

    // The longest path that fits is used as it is: its key pair is made and
    // its settings saved (on Windows within MAX_PATH, temporaries included).
    ProfileChangeHandler(longest.c_str());
    EXPECT_EQ(longest, Paths().profileDir);
    EXPECT_EQ(longest + "keys" + kSeparator, KeyDirectory());
    EXPECT_TRUE(std::filesystem::exists(longest + "keys" + kSeparator + "private.pem"));
    EXPECT_TRUE(std::filesystem::exists(longest + "keys" + kSeparator + "pub.pem"));
    EXPECT_TRUE(SaveSettings());
    EXPECT_TRUE(std::filesystem::exists(longest + "Zamkowiec.cfg"));
}

// A restart of the plugin on the same profile reads back exactly what it
// saved.
TEST_F(ShellTest, SettingsSurviveARestartByteForByte) {
    Start();
    const std::string profile =
        MakeProfile("restart", {{"Ala", "123"}, {"Ola", "456"}, {"Ewa", "-5"}},
                    "[Main]\r\nActive = 1\r\nNiekodowana_str = <jawny>\r\n"
                    "Chron_przed_atakami_aktywnymi = 1\r\n"
                    "[123]\r\nActive = true\r\n[-5]\r\nActive = true\r\n");
    ProfileChangeHandler(profile.c_str());
    ASSERT_TRUE(SaveSettings());
    const std::string saved = test::ReadFileBytes(profile + "Zamkowiec.cfg");

    TheApp().ExitInstance();
    ResetPluginState();
    Start();
    ProfileChangeHandler(profile.c_str());
    EXPECT_EQ(1, Paths().pluginActive);
    EXPECT_TRUE(Record("Ala")->encrypt);
    EXPECT_FALSE(Record("Ola")->encrypt);
    EXPECT_TRUE(Record("Ewa")->encrypt);
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(saved, test::ReadFileBytes(profile + "Zamkowiec.cfg"));
}

// ---- Notices through other plugins ---------------------------------------------------

TEST_F(ShellTest, NotifierIsPreferredToActivityChecker) {
    Start();
    struct Case {
        const char* what;
        bool notifier;
        bool notifierExport;
        bool activityChecker;
        const char* expected;  // the one call made, or null for none
    };
    const Case cases[] = {
        {"both", true, true, true, "Notifier hello done=1"},
        {"activitychecker only", false, false, true, "activitychecker 1 hello 0 0 0"},
        {"Notifier without its export", true, false, true, "activitychecker 1 hello 0 0 0"},
        {"Notifier only", true, true, false, "Notifier hello done=1"},
        {"neither", false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ports.modules.Unload(host::kNotifierModule);
        m_ports.modules.Unload(host::kActivityCheckerModule);
        if (c.notifier) {
            test::LoadNotifier(m_ports.modules, c.notifierExport);
        }
        if (c.activityChecker) {
            test::LoadActivityChecker(m_ports.modules);
        }
        EXPECT_EQ(c.expected != nullptr, TheApp().FindNotifiers());
        Log().Clear();
        EXPECT_EQ(c.expected != nullptr ? 1 : 0, TheApp().ShowNotification("hello"));
        std::vector<std::string> calls;
        for (const std::string& event : Log().Events()) {
            if (event.rfind("Notifier ", 0) == 0 || event.rfind("activitychecker ", 0) == 0) {
                calls.push_back(event);
            }
        }
        EXPECT_EQ(c.expected != nullptr ? std::vector<std::string>{c.expected}
                                        : std::vector<std::string>{},
                  calls);
    }
}

TEST_F(ShellTest, NotifierLoadedLaterServesFromTheNextLookUp) {
    Start();
    EXPECT_FALSE(TheApp().FindNotifiers());
    test::LoadNotifier(m_ports.modules);
    EXPECT_EQ(0, TheApp().ShowNotification("a"));
    EXPECT_TRUE(TheApp().FindNotifiers());
    EXPECT_EQ(1, TheApp().ShowNotification("b"));
    EXPECT_EQ(std::vector<std::string>{"Notifier b done=1"},
              std::vector<std::string>{Log().Events().back()});
}

// A notifier plugin unloaded after it was found is never called through the
// pointer found before, even when a plugin of that name is loaded again.
TEST_F(ShellTest, UnloadedNotifierIsNotCalled) {
    Start();
    for (const bool activityChecker : {false, true}) {
        SCOPED_TRACE(activityChecker ? "activitychecker" : "Notifier");
        const char* module = activityChecker ? host::kActivityCheckerModule : host::kNotifierModule;
        auto load = [&] {
            activityChecker ? test::LoadActivityChecker(m_ports.modules)
                            : test::LoadNotifier(m_ports.modules);
        };
        load();
        ASSERT_TRUE(TheApp().FindNotifiers());
        m_ports.modules.Unload(module);
        Log().Clear();

        EXPECT_EQ(0, TheApp().ShowNotification("gone"));
        load();  // another load, another handle
        EXPECT_EQ(0, TheApp().ShowNotification("again"));
        EXPECT_EQ(0, CountEvents("Notifier ") + CountEvents("activitychecker "));

        EXPECT_TRUE(TheApp().FindNotifiers());
        EXPECT_EQ(1, TheApp().ShowNotification("found"));
        m_ports.modules.Unload(module);
    }
}

// The key store shows nothing itself: a missing pub.pem is the chat menu's
// to tell (the key generation is announced through the shell's operations).
TEST_F(ShellTest, KeyStoreLeavesMissingKeysToItsCaller) {
    Start();
    EXPECT_EQ(SendKeyResult::kNoPublicKeyFile, SendOwnPublicKey(5, nullptr, 0));
    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty());
}

// ---- Texts -------------------------------------------------------------------------

TEST(PluginTextsTest, ReadAsWritten) {
    const std::pair<const char*, const char*> texts[] = {
        {texts::kMenuLabel, "Zamkowiec"},
        {texts::kProfilePathTooLong,
         "Ścieżka katalogu profilu jest za długa (najwyżej 236 znaków). Zamkowiec pozostaje "
         "nieaktywny dla tego profilu."},
        {texts::kNoProfileDirectory,
         "Host nie podał katalogu profilu. Zamkowiec pozostaje nieaktywny."},
        {texts::kCannotOpenSettings, "Nie można otworzyć okna ustawień."},
        {texts::kPluginDescription,
         "Autorzy: zespół Zamkowca\r\n\r\nWiadomości są szyfrowane przezroczyście, silną "
         "kryptografią. Wybierasz kontakty, do których szyfrujesz; wiadomości przychodzące są "
         "zawsze deszyfrowane. Kłódki w oknie rozmowy pokazują stan szyfrowania. Można też "
         "odszyfrować schowek. Ta wersja beta nie chroni przed atakami typu "
         "man-in-the-middle."},
    };
    for (const auto& [bytes, readable] : texts) {
        EXPECT_EQ(readable, Cp1250ToUtf8(bytes));
    }
}

}  // namespace
}  // namespace zk
