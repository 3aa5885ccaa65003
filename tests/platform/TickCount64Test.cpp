// The 64-bit tick count that Windows XP builds make from the 32-bit one.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/win32/TickCount64.h"

namespace zk {
namespace {

constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;

struct TickCase {
    const char* what;
    std::uint64_t last;  // the last count handed out
    std::uint32_t now;   // GetTickCount's reading
    std::uint64_t expected;

    friend void PrintTo(const TickCase& c, std::ostream* out) { *out << c.what; }
};

class ExtendTickCountTest : public testing::TestWithParam<TickCase> {};

TEST_P(ExtendTickCountTest, GivesTheCountAndKeepsTheLatest) {
    const TickCase& c = GetParam();
    std::atomic<std::uint64_t> last{c.last};
    EXPECT_EQ(c.expected, ExtendTickCount(c.now, last));
    EXPECT_EQ(c.expected, last.load()) << "the next call starts from the count handed out";
}

INSTANTIATE_TEST_SUITE_P(
    Readings, ExtendTickCountTest,
    testing::Values(
        TickCase{"FirstCall", 0, 123'456, 123'456},
        TickCase{"SameReading", 5 * kWrap + 1000, 1000, 5 * kWrap + 1000},
        TickCase{"LaterReading", 5 * kWrap + 1000, 9000, 5 * kWrap + 9000},
        TickCase{"CounterWrapped", 5 * kWrap + 0xFFFF'FF00, 0x100, 6 * kWrap + 0x100},
        TickCase{"StaleReadingOfAnotherThread", 5 * kWrap + 50'000, 49'990, 5 * kWrap + 50'000},
        TickCase{"StaleReadingAcrossAWrap", 6 * kWrap + 5, 0xFFFF'FFF0, 6 * kWrap + 5},
        TickCase{"FarBehindMeansWrapped", 5 * kWrap + 1'000'000, 1'000'000 - kStaleTickWindow - 1,
                 6 * kWrap + 1'000'000 - kStaleTickWindow - 1}),
    [](const testing::TestParamInfo<TickCase>& param) { return std::string(param.param.what); });

TEST(ExtendTickCount, CountsOnOverManyWraps) {
    // Readings a day apart for 200 days: the count grows by a day each time.
    constexpr std::uint32_t kDay = 86'400'000;
    std::atomic<std::uint64_t> last{0};
    std::uint32_t reading = 0xFFFF'0000;  // near a wrap already
    std::uint64_t previous = ExtendTickCount(reading, last);
    for (int day = 1; day <= 200; ++day) {
        reading += kDay;  // wraps modulo 2^32, as GetTickCount does
        const std::uint64_t count = ExtendTickCount(reading, last);
        ASSERT_EQ(previous + kDay, count) << "day " << day;
        previous = count;
    }
}

}  // namespace
}  // namespace zk
