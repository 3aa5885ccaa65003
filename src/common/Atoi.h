#pragma once
// Numbers in texts written by people and by the messenger (settings values,
// address-book number strings, chat window titles) are read as the C library's
// atoi reads them: white space skipped, an optional sign, decimal digits up to
// the first other character, 0 when there are none. atoi leaves a value beyond
// 32 bits undefined; here it saturates at the limits of int32, as strtol does.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zk {

constexpr std::int32_t ParseIntLikeAtoi(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                        : std::int64_t{std::numeric_limits<std::int32_t>::max()};
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace zk
