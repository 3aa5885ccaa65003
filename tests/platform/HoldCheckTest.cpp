#include "platform/HoldCheck.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zk {
namespace {

std::vector<std::string>& Breaches() {
    static std::vector<std::string> breaches;
    return breaches;
}

class HoldCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Breaches().clear();
        m_previous = SetHoldBreachHandler(
            [](const char* what, int held) { Breaches().push_back(what + std::to_string(held)); });
    }
    void TearDown() override { SetHoldBreachHandler(m_previous); }

    HoldBreachHandler m_previous = nullptr;
};

// A call out is a breach exactly while this thread holds a counted lock or a
// marked hold, however deep; another thread's holds are not this thread's.
TEST_F(HoldCheckTest, CallOutsAreBreachesOnlyWhileThisThreadHolds) {
    CountedMutex mutex;
    NothingHeldHere("box");
    {
        const std::lock_guard lock(mutex);
        const ScopedHold carry;
        NothingHeldHere("box");
        std::thread([] { NothingHeldHere("other thread"); }).join();
    }
    NothingHeldHere("window call");
    {
        std::unique_lock lock(mutex, std::try_to_lock);
        ASSERT_TRUE(lock.owns_lock());
        NothingHeldHere("notifier call");
        lock.unlock();
        NothingHeldHere("notifier call");
    }
    EXPECT_EQ(std::vector<std::string>({"box2", "notifier call1"}), Breaches());
    EXPECT_EQ(0, HeldCount());
}

}  // namespace
}  // namespace zk
