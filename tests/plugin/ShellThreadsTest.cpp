// Profile switches, chat-window titles, settings loads, the menu item, notices
// and socket calls reach the shared state from several threads at once. This
// test runs them together; it is meant to be clean under ThreadSanitizer, and
// checks that every switch ran whole: the paths, the key directory and the
// contacts belong to the profiles reported.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PluginStateFixture.h"
#include "ShellFixture.h"
#include "chatui/SetWindowTextHook.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/SocketHooks.h"
#include "plugin/ZamkowiecApp.h"
#include "settings/PluginSettings.h"
#include "support/Files.h"

namespace zk {
namespace {

constexpr int kSwitchesPerThread = 16;
constexpr int kTitlesPerThread = 120;
constexpr int kSettingsLoads = 30;
constexpr int kMenuChoices = 30;
constexpr int kSocketCalls = 200;

class ShellThreadsTest : public test::ShellTest {};

TEST_F(ShellThreadsTest, SwitchesTitlesSettingsAndNoticesRunTogether) {
    Start();
    test::LoadNotifier(m_ports.modules);
    const std::string a = MakeProfile("a", {{"Ala ", "123"}, {"Ola ", "456"}},
                                      "[Main]\r\nNiekodowana_str = <a>\r\nActive = 1\r\n"
                                      "[123]\r\nActive = true\r\n");
    const std::string b = MakeProfile("b", {{"Ala ", "123"}, {"Ewa ", "789"}},
                                      "[Main]\r\nNiekodowana_str = <b>\r\nActive = 0\r\n"
                                      "[789]\r\nActive = true\r\n");
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    for (const std::string& profile : {a, b}) {
        test::WriteFileBytes(profile + "keys" + separator + "123.pem", test::TestPublicKeyPem());
        test::WriteFileBytes(profile + "keys" + separator + "789.pem", test::TestPublicKeyPem());
    }
    SetSettingsDialogRuntime({[] { LoadSettings(false); }, nullptr});

    const std::vector<std::string> titles = {"Ala (123)", "Ola (456)", "Ewa (789)",
                                             "555",       "Nikt (1)",  "grupa; Ala (123)"};
    std::array<std::vector<WindowHandle>, 2> windows;
    for (auto& own : windows) {
        for (std::size_t i = 0; i < titles.size(); ++i) {
            own.push_back(m_platform.windows.AddChatWindow(test::ForeignIcon(1)));
        }
    }

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSwitchesPerThread; ++i) {
                ProfileChangeHandler(((i + t) % 2 == 0 ? a : b).c_str());
            }
        });
        threads.emplace_back([&, t] {
            const auto& own = windows[static_cast<std::size_t>(t)];
            for (int i = 0; i < kTitlesPerThread; ++i) {
                const std::size_t n = static_cast<std::size_t>(i) % titles.size();
                SetWindowTextHook(own[n], titles[n].c_str());
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < kSettingsLoads; ++i) {
            LoadSettings(i % 2 == 0);
        }
    });
    threads.emplace_back([] {
        for (int i = 0; i < kMenuChoices; ++i) {
            MenuItemHandler(i);
            TheApp().ShowNotification("uwaga");
            TheApp().UpdateMenuCheck(i % 2 == 0);
        }
    });
    threads.emplace_back([] {
        char buffer[8] = {};
        for (int i = 0; i < kSocketCalls; ++i) {
            RecvHook(static_cast<SocketHandle>(i), buffer, 8, 0);
            SendHook(static_cast<SocketHandle>(i), buffer, 8, 0);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    m_ports.threads.JoinAll();

    // The last switch ran whole: everything names one profile.
    const test::StatePaths paths = Paths();
    ASSERT_TRUE(paths.profileDir == a || paths.profileDir == b) << paths.profileDir;
    const std::string& profile = paths.profileDir;
    EXPECT_EQ(profile + "keys" + separator, paths.keysDir);
    EXPECT_EQ(paths.keysDir, KeyDirectory());
    EXPECT_EQ(profile + "Zamkowiec.cfg", paths.configPath);
    EXPECT_EQ(profile + "smseab.dat", paths.addressBookPath);
    EXPECT_EQ(profile + "smseab.dat", SeedFiles()[0]);
    EXPECT_EQ(profile == a ? "<a>" : "<b>", PassThroughPrefix());
    EXPECT_EQ(profile == a ? 1 : 0, paths.pluginActive);
    // Both profiles' contacts are in the table, under their address-book keys.
    const auto records = Records();
    for (const char* key : {"Ala ", "Ola ", "Ewa "}) {
        ASSERT_EQ(1u, records.count(key)) << key;
    }
    EXPECT_EQ(123u, records.at("Ala ").uin);
    EXPECT_EQ(789u, records.at("Ewa ").uin);
    EXPECT_FALSE(SettingsThreadHandle.load());
}

}  // namespace
}  // namespace zk
