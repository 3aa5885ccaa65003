// The words of the messenger's line protocol.

#include "messenger/LineProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zk::testbed {
namespace {

TEST(LineProtocol, SplitsWordsAndQuotedTexts) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"open 123", {"open", "123"}},
        {"  open   123  \r", {"open", "123"}},
        {"settitle 5 \"Ala (123)\"", {"settitle", "5", "Ala (123)"}},
        {"x \"\"", {"x", ""}},
        {"x \"a\\\"b\\\\c\"", {"x", "a\"b\\c"}},
        {"x \"\\n\\r\\t\\x01\\xfF\"", {"x", std::string("\n\r\t\x01\xff")}},
        {"x \"Żaneta\"", {"x", "Żaneta"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(SplitWords(c.line, words, error)) << c.line << ": " << error;
        EXPECT_EQ(words, c.words) << c.line;
    }
}

TEST(LineProtocol, RefusesMalformedQuotes) {
    for (const char* line : {"x \"open", "x \"a\\\"", "x \"\\q\"", "x \"\\x4\"", "x \"\\xZZ\"",
                             "x a\"b\"", "x \"a\"b"}) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_FALSE(SplitWords(line, words, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

TEST(LineProtocol, QuotedTextsSplitBackToThemselves) {
    const std::string texts[] = {"",        "Ala (123)",
                                 "a\"b\\c", std::string("\n\r\t\x01\x7f", 5),
                                 "zażółć",  std::string("nul\0byte", 8)};
    for (const std::string& text : texts) {
        const std::string quoted = Quote(text);
        EXPECT_EQ(quoted.find('\n'), std::string::npos) << "one answer stays one line";
        std::vector<std::string> words;
        std::string error;
        ASSERT_TRUE(SplitWords("ok " + quoted, words, error)) << quoted << ": " << error;
        EXPECT_EQ(words, (std::vector<std::string>{"ok", text})) << quoted;
    }
}

}  // namespace
}  // namespace zk::testbed
