#pragma once
// What the notifier stand-ins take from a caller's text.

#include <cstring>
#include <string>

namespace zk::testbed {

// A notice shows at most this many characters; the rest of a longer text is
// not read.
inline constexpr std::size_t kMaxNoticeLength = 4096;

inline std::string NoticeText(const char* text) {
    return std::string(text, strnlen(text, kMaxNoticeLength));
}

}  // namespace zk::testbed
