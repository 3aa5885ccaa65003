// The settings dialog's thread against the plugin's end: however the end
// meets a dialog that is being opened or is open, the dialog ends and the end
// returns. The dialog port here blocks like a real one until the dialog is
// ended, by its code or by EndAll. Meant to run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeDialogs.h"
#include "ShellFixture.h"
#include "platform/ResourceIds.h"
#include "plugin/ZamkowiecApp.h"

namespace zk {
namespace {

// Runs a dialog until it is ended; EndAll reaches every dialog registered,
// and a dialog is registered before its code runs, as the port promises.
class BlockingDialogs : public Dialogs {
  public:
    // Called when RunModal begins, before the dialog is created.
    std::function<void()> atEntry;

    int RunModal(int templateId, DialogEvents& events) override {
        if (atEntry) {
            atEntry();
        }
        test::FakeDialogWindow window(templateId, test::kSettingsWindowRect);
        {
            const std::lock_guard lock(m_mutex);
            m_running.push_back(&window);
            ++m_opened;
        }
        m_changed.notify_all();
        (void)events.OnInit(window);  // may end it (window.endResult, this thread's own)
        std::unique_lock lock(m_mutex);
        // A dialog nobody ends would hang the test run: it fails instead.
        if (!m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
                return window.endResult.has_value() ||
                       std::find(m_ended.begin(), m_ended.end(), &window) != m_ended.end();
            })) {
            ADD_FAILURE() << "the dialog was never ended";
        }
        std::erase(m_running, &window);
        std::erase(m_ended, &window);
        return window.endResult.value_or(kIdCancel);
    }
    void EndAll() override {
        {
            const std::lock_guard lock(m_mutex);
            m_ended.insert(m_ended.end(), m_running.begin(), m_running.end());
            ++m_endAllCalls;
        }
        m_changed.notify_all();
    }
    // Waits until EndAll has been called.
    void WaitForEndAll() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_endAllCalls > 0; });
    }
    int Opened() {
        const std::lock_guard lock(m_mutex);
        return m_opened;
    }
    // Waits until a dialog runs.
    void WaitForOpen() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_running.empty(); });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<test::FakeDialogWindow*> m_running;
    std::vector<test::FakeDialogWindow*> m_ended;
    int m_opened = 0;
    int m_endAllCalls = 0;
};

class SettingsDialogThreadsTest : public test::ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        m_previous = CurrentPlatform().dialogs;
        CurrentPlatform().dialogs = &m_dialogs;
    }
    void TearDown() override {
        ShellTest::TearDown();
        CurrentPlatform().dialogs = m_previous;
    }

    BlockingDialogs m_dialogs;
    Dialogs* m_previous = nullptr;
};

TEST_F(SettingsDialogThreadsTest, EndClosesAnOpenDialog) {
    Start();
    EXPECT_EQ(1, MenuItemHandler(1));
    m_dialogs.WaitForOpen();
    EXPECT_EQ(2, MenuItemHandler(2)) << "one at a time";
    EXPECT_EQ(0, TheApp().ExitInstance());
    EXPECT_FALSE(SettingsThreadHandle.load());
    EXPECT_EQ(1, m_dialogs.Opened());
    m_ports.threads.JoinAll();
}

// The end closes the dialogs while the settings thread is between its
// decision to open the dialog and the port's creating it: the dialog, created
// after EndAll has passed, ends at its initialisation.
TEST_F(SettingsDialogThreadsTest, DialogCreatedAfterTheEndBeganEndsAtOnce) {
    Start();
    std::promise<void> entered;
    m_dialogs.atEntry = [this, &entered] {
        entered.set_value();
        m_dialogs.WaitForEndAll();
    };
    EXPECT_EQ(0, MenuItemHandler(0));
    entered.get_future().wait();
    EXPECT_EQ(0, TheApp().ExitInstance());
    EXPECT_EQ(1, m_dialogs.Opened());
    EXPECT_FALSE(SettingsThreadHandle.load());
    m_ports.threads.JoinAll();
}

// The end comes at any moment of the settings thread's start: before it
// reaches the dialog, while the port creates it, while it initialises, or
// once it runs. Each time the end returns with the thread finished.
TEST_F(SettingsDialogThreadsTest, EndRacingTheDialogsOpeningNeverHangs) {
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        Start();
        EXPECT_EQ(0, MenuItemHandler(0));
        if (round % 4 != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 8)));
        }
        EXPECT_EQ(0, TheApp().ExitInstance());
        EXPECT_FALSE(SettingsThreadHandle.load());
        m_ports.threads.JoinAll();
    }
    EXPECT_LE(m_dialogs.Opened(), kRounds);
}

}  // namespace
}  // namespace zk
