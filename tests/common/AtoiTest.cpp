/*
 * Checks ParseIntLikeAtoi against a table. Leading whitespace and one sign are accepted, and
 * reading stops at the first non-digit. Text without digits gives 0, and values beyond 32 bits
 * saturate at the int32 limits instead of wrapping.
 */
#include <gtest/gtest.h>

#include "common/Atoi.h"

namespace zk {
namespace {

TEST(ParseIntLikeAtoi, ReadsAsTheCLibraryDoesAndSaturates) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12345", 12345},
        {"  \t\r\n\v\f-7x", -7},
        {"+42;", 42},
        {"- 5", 0},
        {"--5", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
        {"4294967295", 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, ParseIntLikeAtoi(c.text)) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace zk
