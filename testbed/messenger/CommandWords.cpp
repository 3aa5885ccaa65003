#include "messenger/CommandWords.h"

#include <charconv>

#include "common/Cp1250.h"
#include "messenger/LineProtocol.h"

namespace zk::testbed {

std::string Ok(const std::string& rest) {
    return rest.empty() ? "ok" : "ok " + rest;
}

std::string Error(const std::string& why) {
    return "error: " + why;
}

bool ParseInt(const std::string& word, long long low, long long high, long long& value) {
    const char* end = word.data() + word.size();
    // The check that next reaches the end rejects trailing text, so "12x" fails; from_chars takes
    // no leading '+' or space, so "+5" fails too.
    const auto [next, status] = std::from_chars(word.data(), end, value);
    return status == std::errc() && next == end && value >= low && value <= high;
}

bool ParseNumber(const std::string& word, std::int32_t& number) {
    long long value = 0;
    // Zero passes the range but is refused, so "0" fails while "-7" gives -7.
    if (!ParseInt(word, INT32_MIN, INT32_MAX, value) || value == 0) {
        return false;
    }
    number = static_cast<std::int32_t>(value);
    return true;
}

bool ParseHex(const std::string& word, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    // An odd length such as "ABC" cannot be whole pairs.
    if (word.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); i += 2) {
        unsigned value = 0;
        const auto [next, status] =
            std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
        // A pair like "1G" parses 1 but stops early, so next misses the pair's end and the word
        // fails.
        if (status != std::errc() || next != word.data() + i + 2) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        // High digit first, in uppercase: 0x3A gives "3A".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::string HandleText(const void* handle) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

bool ToCp1250(const std::string& utf8, std::string& text, std::string& error) {
    if (!Utf8ToCp1250(utf8, text)) {
        error = "text is not UTF-8 that Windows-1250 can hold";
        return false;
    }
    return true;
}

std::string QuoteCp1250(const std::string& text) {
    return Quote(Cp1250ToUtf8(text));
}

}  // namespace zk::testbed
