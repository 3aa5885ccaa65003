// The hooks, the host's callbacks and the settings reach the shared state from
// several threads at once. This test runs them together; it is meant to be
// clean under ThreadSanitizer, and checks that nothing was lost on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AddressBookWriter.h"
#include "PluginStateFixture.h"
#include "chatui/SetWindowTextHook.h"
#include "contacts/AddressBook.h"
#include "settings/PluginSettings.h"
#include "state/ChatWindow.h"
#include "state/SharedContacts.h"
#include "support/Files.h"

namespace zk {
namespace {

constexpr int kContacts = 12;
constexpr int kRounds = 60;
constexpr std::uint32_t kFirstNumber = 1000;

class SharedStateThreadsTest : public test::PluginStateTest {
  protected:
    void SetUp() override {
        PluginStateTest::SetUp();
        g_underlyingSetWindowText = &test::FakeSetWindowTextA;
    }
    void TearDown() override {
        g_underlyingSetWindowText = nullptr;
        PluginStateTest::TearDown();
    }

    // An address book naming the contacts with `prefix`.
    std::string WriteBook(const std::string& file, const std::string& prefix) const {
        std::vector<testbed::AddressBookRecord> records;
        for (int i = 0; i < kContacts; ++i) {
            records.push_back(testbed::ContactRecord(prefix + std::to_string(i),
                                                     std::to_string(kFirstNumber + i)));
        }
        return WriteProfileFile(file, testbed::BuildAddressBook(records).bytes);
    }
};

TEST_F(SharedStateThreadsTest, HooksCallbacksAndSettingsRunTogether) {
    const std::string bookA = WriteBook("smseab.dat", "Kontakt ");
    const std::string bookB = WriteBook("renamed.dat", "Nowy ");
    std::string settings = "[Main]\r\nActive = 1\r\n";
    for (int i = 0; i < kContacts; i += 2) {
        InstallKey(kFirstNumber + static_cast<std::uint32_t>(i));
        settings += "[" + std::to_string(kFirstNumber + i) + "]\r\nActive = true\r\n";
    }
    WriteProfileFile("Zamkowiec.cfg", settings);
    SetActive(1);  // as the file says, so that every save keeps it
    ASSERT_EQ(AddressBookStatus::kRead, ReadAddressBook(bookA).status);

    // Two messenger threads, each titling its own chat windows.
    constexpr int kTitleThreads = 2;
    std::array<std::vector<WindowHandle>, kTitleThreads> windows;
    for (auto& own : windows) {
        for (int i = 0; i < kContacts; ++i) {
            own.push_back(m_platform.windows.AddChatWindow(test::ForeignIcon(1)));
        }
    }
    auto titleFor = [](int round, int i) {
        const std::string number = std::to_string(kFirstNumber + i);
        switch (round % 3) {
            case 0:
                return "Kontakt " + std::to_string(i) + " (" + number + ")";
            case 1:
                return "Nowy " + std::to_string(i) + " (" + number + ")";
            default:
                return number;
        }
    };

    std::atomic<bool> go{false};
    std::atomic<int> failedSaves{0};
    std::atomic<int> hostThreadsRunning{3};
    std::array<int, kTitleThreads> titleRounds{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kTitleThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) {
                std::this_thread::yield();
            }
            // At least kRounds, and on until the other threads are done, so
            // that the titles overlap all of their work.
            int round = 0;
            for (; round < kRounds || hostThreadsRunning > 0; ++round) {
                for (int i = 0; i < kContacts; ++i) {
                    const std::string title = titleFor(round + t, i);
                    SetWindowTextHook(
                        windows[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)],
                        title.c_str());
                }
            }
            titleRounds[static_cast<std::size_t>(t)] = round;
        });
    }
    // The host: buddy-list changes and profile switches between the two books.
    threads.emplace_back([&] {
        while (!go) {
            std::this_thread::yield();
        }
        for (int round = 0; round < kRounds; ++round) {
            BuddyListChangeHandler();
            RefreshContact(kFirstNumber + static_cast<std::uint32_t>(round % kContacts));
        }
        --hostThreadsRunning;
    });
    threads.emplace_back([&] {
        while (!go) {
            std::this_thread::yield();
        }
        for (int round = 0; round < kRounds; ++round) {
            const std::string& book = round % 2 == 0 ? bookB : bookA;
            {
                const std::lock_guard lock(TheState().mutex);
                TheState().addressBookPath = book;
            }
            ReadAddressBook(book);
            std::array<std::int32_t, AddressBook::kListRoom> numbers{};
            const int count = ListAddressBookNumbers(numbers);
            for (int k = 1; k <= count; ++k) {
                RefreshContact(static_cast<std::uint32_t>(numbers[static_cast<std::size_t>(k)]));
            }
            LoadSettings(true);
        }
        --hostThreadsRunning;
    });
    // The settings dialog: switching on (a load without "Active") and OK.
    threads.emplace_back([&] {
        while (!go) {
            std::this_thread::yield();
        }
        for (int round = 0; round < kRounds; ++round) {
            LoadSettings(false);
            if (!SaveSettings()) {
                ++failedSaves;
            }
        }
        --hostThreadsRunning;
    });
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(0, failedSaves.load());
    EXPECT_TRUE(m_platform.messageBoxes.Shown().empty());
    // Every title reached the underlying function, and each window shows the
    // last title its thread gave it.
    const std::vector<test::DesktopCall> calls = m_platform.windows.Calls();
    EXPECT_EQ((titleRounds[0] + titleRounds[1]) * kContacts,
              std::count_if(calls.begin(), calls.end(), [](const test::DesktopCall& call) {
                  return call.kind == test::DesktopCall::Kind::kSetTitle;
              }));
    for (int t = 0; t < kTitleThreads; ++t) {
        for (int i = 0; i < kContacts; ++i) {
            EXPECT_EQ(titleFor(titleRounds[static_cast<std::size_t>(t)] - 1 + t, i),
                      m_platform.windows
                          .Get(windows[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)])
                          .title);
        }
    }
    // Every contact still has a record carrying its number.
    std::set<std::uint32_t> numbers;
    for (const auto& [key, record] : Records()) {
        numbers.insert(record.uin);
    }
    for (int i = 0; i < kContacts; ++i) {
        EXPECT_TRUE(numbers.count(kFirstNumber + static_cast<std::uint32_t>(i))) << i;
    }
    // The file left behind is a whole settings file.
    const std::string saved = test::ReadFileBytes(Profile() + "Zamkowiec.cfg");
    EXPECT_EQ(0u, saved.rfind("[Main]\r\n", 0));
    EXPECT_NE(std::string::npos, saved.find("Active = 1\r\n"));
}

}  // namespace
}  // namespace zk
