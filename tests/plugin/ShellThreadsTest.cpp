// Profile switches, chat-window titles, settings loads, the menu item, notices
// and socket calls reach the shared state from several threads at once. These
// tests run them together; they are meant to be clean under ThreadSanitizer,
// and check that every switch ran whole (the paths, the key directory and the
// contacts belong to the profiles reported), that a switch lets the thread
// owning the chat windows report a switch of its own, that no contact we
// encrypt to is ever seen with its switch off while a switch runs, and that a
// contact-list change of a profile left meanwhile changes nothing.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "PluginStateFixture.h"
#include "ShellFixture.h"
#include "chatui/SetWindowTextHook.h"
#include "contacts/AddressBook.h"
#include "contacts/ContactTable.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "intercept/IncomingMessage.h"
#include "intercept/SocketHooks.h"
#include "plugin/ZamkowiecApp.h"
#include "settings/PluginSettings.h"
#include "state/SharedContacts.h"
#include "support/Files.h"

namespace zk {
namespace {

// Polls `condition` until it holds; false when it has not held within
// `limit`. The limit only turns a hang into a failure: a passing run never
// comes near it.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
    // A switch overtaken by a later report publishes nothing, so which of the
    // two profiles the race published depends on the timing. Switching to the
    // other one now keeps this one's records beside its own: both profiles'
    // contacts are in the table, under their address-book keys.
    ProfileChangeHandler((profile == a ? b : a).c_str());
    const auto records = Records();
    for (const char* key : {"Ala ", "Ola ", "Ewa "}) {
        ASSERT_EQ(1u, records.count(key)) << key;
    }
    EXPECT_EQ(123u, records.at("Ala ").uin);
    EXPECT_EQ(789u, records.at("Ewa ").uin);
    EXPECT_FALSE(SettingsThreadHandle.load());
}

// Chat windows as Windows has them: a window's icon is changed by the thread
// that owns the window, and the sender waits until it has. Once armed, the
// first icon change finds that thread busy reporting a profile switch of its
// own (`report`), which has to finish before the change can be handled.
class WindowsOfABusyThread : public test::FakeWindows {
  public:
    std::function<void()> report;
    std::atomic<bool> armed{false};
    std::atomic<bool> reportFinished{false};
    std::thread owner;

    void SetIcons(WindowHandle window, IconHandle icon) override {
        if (armed.exchange(false)) {
            owner = std::thread([this] {
                report();
                reportFinished.store(true);
            });
            // A switch that kept the owner waiting for it while it waits here
            // never lets this return: the limit ends the wait and the test
            // fails instead of hanging.
            (void)WaitUntil([this] { return reportFinished.load(); }, std::chrono::seconds(5));
        }
        FakeWindows::SetIcons(window, icon);
    }
};

TEST_F(ShellThreadsTest, SwitchSetsChatIconsOnlyAfterLettingGo) {
    WindowsOfABusyThread windows;
    Platform& platform = CurrentPlatform();
    Windows* const previous = std::exchange(platform.windows, &windows);
    Start();
    const std::string a = MakeProfile("a", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n");
    const std::string b = MakeProfile("b", {{"Ewa", "789"}}, "[Main]\r\nActive = 1\r\n");
    ProfileChangeHandler(a.c_str());
    // Ala's chat is open; her record keeps its window at the switch to b, whose
    // address book does not have her, so that switch sets the chat's icon.
    const WindowHandle chat = windows.AddChatWindow(test::ForeignIcon(1));
    SetWindowTextHook(chat, "Ala (123)");
    windows.report = [&b] { ProfileChangeHandler(b.c_str()); };
    windows.armed.store(true);

    ProfileChangeHandler(b.c_str());

    EXPECT_TRUE(windows.reportFinished.load())
        << "the switch held its lock while the chat windows' thread had to take it";
    if (windows.owner.joinable()) {
        windows.owner.join();
    }
    EXPECT_EQ(b, Paths().profileDir);
    platform.windows = previous;
}

#if !defined(_WIN32)

// What the send hook decides by: the record under the number's contact key.
bool EncryptsTo(std::uint32_t uin) {
    const std::string key = ContactKeyFor(uin);
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    const std::optional<ContactEntry> record = state.contacts.Find(key);
    return record && record->encrypt;
}

// A named pipe in place of one of a profile's files: a switch or a
// contact-list change that opens it to read stops there, and the test sees it
// arrive (a writer's non-blocking open succeeds only while a reader waits) and
// then hands it the file's bytes. The file is put back afterwards.
class HeldFile {
  public:
    explicit HeldFile(std::string path)
        : m_path(std::move(path)), m_bytes(test::ReadFileBytes(m_path)) {
        std::filesystem::remove(m_path);
        EXPECT_EQ(0, mkfifo(m_path.c_str(), 0600));
    }
    ~HeldFile() {
        Release();
        std::filesystem::remove(m_path);
        test::WriteFileBytes(m_path, m_bytes);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // True once a reader has opened the file; it then waits for the bytes.
    bool WaitForReader() {
        return WaitUntil([this] {
            m_writer = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            return m_writer >= 0;
        });
    }
    // The reader gets the file's bytes and its end.
    void Release() {
        if (m_writer < 0) {
            return;
        }
        std::size_t written = 0;
        while (written < m_bytes.size()) {
            const ssize_t n = write(m_writer, m_bytes.data() + written, m_bytes.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        close(m_writer);
        m_writer = -1;
    }

  private:
    std::string m_path;
    std::string m_bytes;
    int m_writer = -1;
};

// The send hook encrypts to Ala in both profiles. While a switch between them
// reads the new address book, and while it reads the new settings file, her
// switch as the send hook finds it stays on: the switch publishes her new
// record only with its saved switch applied.
TEST_F(ShellThreadsTest, ContactWeEncryptToStaysOnWhileASwitchRuns) {
    Start();
    const std::string settings = "[Main]\r\nActive = 1\r\n[123]\r\nActive = true\r\n";
    const std::string a = MakeProfile("a", {{"Ala", "123"}}, settings);
    const std::string b = MakeProfile("b", {{"Ala", "123"}, {"Ewa", "789"}}, settings);
    ProfileChangeHandler(a.c_str());
    ASSERT_TRUE(EncryptsTo(123));

    const std::pair<const std::string*, const char*> stops[] = {
        {&b, "smseab.dat"}, {&a, "Zamkowiec.cfg"}, {&b, "Zamkowiec.cfg"}, {&a, "smseab.dat"}};
    for (const auto& [profile, file] : stops) {
        SCOPED_TRACE(*profile + file);
        HeldFile held(*profile + file);
        std::thread change([profile] { ProfileChangeHandler(profile->c_str()); });
        const bool stopped = held.WaitForReader();
        EXPECT_TRUE(stopped) << "the switch never read the file";
        EXPECT_TRUE(EncryptsTo(123)) << "Ala's switch is off while the switch reads " << file;
        held.Release();
        change.join();
        EXPECT_EQ(*profile, Paths().profileDir);
        EXPECT_TRUE(EncryptsTo(123));
    }
}

// The messenger adds Zenon to profile a's contact list and reports it; before
// the callback has read a's address book, the host reports the switch to b.
// The callback's late reading of a's address book must not replace b's, nor
// add a's new contact.
TEST_F(ShellThreadsTest, ContactListChangeOfAProfileLeftMeanwhileChangesNothing) {
    Start();
    const std::string a = MakeProfile("a", {{"Ala", "123"}});
    const std::string b = MakeProfile("b", {{"Alicja", "123"}, {"Ewa", "789"}});
    ProfileChangeHandler(a.c_str());
    (void)MakeProfile("a", {{"Ala", "123"}, {"Zenon", "555"}});

    {
        HeldFile held(a + "smseab.dat");
        std::thread change([] { BuddyListChangeHandler(); });
        const bool stopped = held.WaitForReader();
        EXPECT_TRUE(stopped) << "the callback never read the address book";
        ProfileChangeHandler(b.c_str());
        held.Release();
        change.join();
    }

    EXPECT_EQ("Alicja", ContactNameFor(123, "w"));
    EXPECT_EQ("Ewa", ContactNameFor(789, "w"));
    const auto records = Records();
    EXPECT_EQ(0u, records.count("Zenon"));
    ASSERT_EQ(1u, records.count("Alicja"));
    EXPECT_EQ(123u, records.at("Alicja").uin);
    EXPECT_EQ(789u, records.at("Ewa").uin);

    // A change reported for b itself is taken.
    (void)MakeProfile("b", {{"Alicja", "123"}, {"Ewa", "789"}, {"Zenon", "555"}});
    BuddyListChangeHandler();
    EXPECT_EQ("Zenon", ContactNameFor(555, "w"));
    EXPECT_EQ(1u, Records().count("Zenon"));
}

// A host that reports the profile from inside OnProfileChange, in a profile
// without keys: the switch worked off after the start reads the address book
// and then waits in its key generation's box, which the user may leave open
// for minutes while the messenger runs. The user adds Zenon meanwhile and the
// host reports the change; the plugin has no profile yet, so the change is
// dropped, and the switch then publishes the address book it read before the
// box. Zenon stays unknown to the plugin until some later change.
TEST_F(ShellThreadsTest, ContactListChangeWhileTheDeferredSwitchWaitsIsKept) {
    const std::string a = MakeProfile("a", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n",
                                      /*withKeys=*/false);
    m_platform.messageBoxes.OnShow([this](const test::FakeMessageBoxes::Box&) {
        (void)MakeProfile("a", {{"Ala", "123"}, {"Zenon", "555"}}, {}, /*withKeys=*/false);
        std::thread host([] { BuddyListChangeHandler(); });
        host.join();
    });
    test::ReportProfileAtRegistration(a);
    ASSERT_TRUE(TheApp().InitInstance());
    m_ports.threads.JoinAll();
    ASSERT_EQ(a, Paths().profileDir);
    ASSERT_FALSE(m_platform.messageBoxes.Shown().empty()) << "no key generation box";

    EXPECT_EQ("Zenon", ContactNameFor(555, "w")) << "the contact added during the switch is lost";
    EXPECT_EQ(1u, Records().count("Zenon"));
}

// A host that reports the profile from inside OnProfileChange and unloads the
// library soon after (the user removes the plugin at once, or the messenger
// quits during its start): the switch worked off after the start is still
// reading the profile's address book when ExitInstance runs. On Linux dlclose
// unmaps the library as soon as its destructor (ExitInstance) returns, so
// nothing of the plugin may run after that: the late switch would execute
// unmapped code. Here, where the code stays mapped, it shows as a switch that
// publishes after the end: the plugin active again, contacts back in the table
// ExitInstance emptied, and a MenuSet made for a plugin the host has dropped.
TEST_F(ShellThreadsTest, NoDeferredSwitchRunsOnAfterExitInstance) {
    const std::string a = MakeProfile("a", {{"Ala", "123"}}, "[Main]\r\nActive = 1\r\n");
    HeldFile held(a + "smseab.dat");
    test::ReportProfileAtRegistration(a);
    ASSERT_TRUE(TheApp().InitInstance());
    ASSERT_TRUE(held.WaitForReader()) << "the deferred switch never started";

    // The switch is let go a moment after ExitInstance began, as a disk would
    // answer; an ExitInstance that waits for the switch (or stops it) ends
    // only then, one that does not returns at once.
    std::thread releaser([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held.Release();
    });
    (void)TheApp().ExitInstance();
    const std::size_t menuSetsAtExit = test::HostCalls().menuSets.size();
    releaser.join();
    m_ports.threads.JoinAll();

    EXPECT_EQ(menuSetsAtExit, test::HostCalls().menuSets.size())
        << "the host's menu was changed after ExitInstance returned";
    EXPECT_EQ(0, Paths().pluginActive) << "the plugin switched itself on after its end";
    EXPECT_EQ(0u, Records().size()) << "contacts came back after ExitInstance emptied the table";
}

#endif  // !_WIN32

// Profile switches race the decryption of texts on another thread, as the
// messenger's reader would meet them. Each text is handled whole for one
// profile: a text in clear from a contact encrypted to in both profiles
// carries one profile's marker, never none; one from a contact encrypted to
// in neither never carries a marker (the marker goes with the call, not
// through a setting a switch changes meanwhile). After the last switch the
// profile in use decrypts with its own private key, not one kept from before.
TEST_F(ShellThreadsTest, SwitchesRacingDecryptionsKeepEachTextToOneProfile) {
    Start();
    const auto keyedProfile = [this](const std::string& name, const std::string& marker) {
        const std::string profile = MakeProfile(name, {{"Bartek", "1002"}, {"Celina", "1003"}},
                                                "[Main]\r\nNiekodowana_str = " + marker +
                                                    "\r\nActive = 1\r\n[1002]\r\nActive = true\r\n",
                                                false);
        const std::string keys = KeyDirectoryFor(profile);
        test::WriteFileBytes(keys + "1002.pem", test::TestPublicKeyPem());
        const UniquePkey key = GenerateRsaKey();
        EXPECT_TRUE(WriteKeyPairFiles(key.get(), keys + "private.pem", keys + "pub.pem"));
        return profile;
    };
    const std::string a = keyedProfile("a", "<A>");
    const std::string b = keyedProfile("b", "<B>");
    ProfileChangeHandler(a.c_str());

    std::atomic<bool> done{false};
    std::thread switches([&] {
        for (int i = 0; i < 30; ++i) {
            ProfileChangeHandler((i % 2 == 0 ? b : a).c_str());
        }
        done = true;
    });
    int rounds = 0;
    while (!done || rounds < 10) {
        ++rounds;
        const std::string marked = RewriteIncomingText("jawna", 1002).text;
        EXPECT_TRUE(marked == "<A>jawna" || marked == "<B>jawna") << marked;
        EXPECT_EQ("jawna", RewriteIncomingText("jawna", 1003).text);
    }
    switches.join();

    ASSERT_EQ(a, Paths().profileDir);
    const UniquePkey own = LoadPublicKey(KeyDirectoryFor(a) + "pub.pem");
    const SessionKey session{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    std::array<char, 4000> out{};
    const int n = EncryptWithSessionKey(own.get(), session, "dla A", out);
    ASSERT_GT(n, 0);
    EXPECT_EQ("dla A",
              RewriteIncomingText(std::string(out.data(), static_cast<std::size_t>(n)), 1002).text);
}

}  // namespace
}  // namespace zk
