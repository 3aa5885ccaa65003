#include "win32/messenger/CommandHelpers.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "common/Cp1250.h"
#include "messenger/LineProtocol.h"

namespace zk::testbed::win32 {

std::string Ok(const std::string& rest) {
    return rest.empty() ? "ok" : "ok " + rest;
}

std::string Error(const std::string& why) {
    return "error: " + why;
}

bool ParseInt(const std::string& word, long long low, long long high, long long& value) {
    const char* end = word.data() + word.size();
    const auto [next, status] = std::from_chars(word.data(), end, value);
    return status == std::errc() && next == end && value >= low && value <= high;
}

bool ParseNumber(const std::string& word, std::int32_t& number) {
    long long value = 0;
    if (!ParseInt(word, INT32_MIN, INT32_MAX, value) || value == 0) {
        return false;
    }
    number = static_cast<std::int32_t>(value);
    return true;
}

HWND ParseWindow(const std::string& word) {
    unsigned long long value = 0;
    const char* end = word.data() + word.size();
    const auto [next, status] = std::from_chars(word.data(), end, value);
    if (status != std::errc() || next != end || value == 0) {
        return nullptr;
    }
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

bool ParseHex(const std::string& word, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (word.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); i += 2) {
        unsigned value = 0;
        const auto [next, status] =
            std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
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

bool ParseButton(const std::string& word, int& button) {
    static const std::map<std::string, int> kNames = {
        {"ok", IDOK},       {"cancel", IDCANCEL},     {"abort", IDABORT},
        {"retry", IDRETRY}, {"ignore", IDIGNORE},     {"yes", IDYES},
        {"no", IDNO},       {"tryagain", IDTRYAGAIN}, {"continue", IDCONTINUE},
    };
    if (const auto it = kNames.find(word); it != kNames.end()) {
        button = it->second;
        return true;
    }
    long long value = 0;
    if (!ParseInt(word, 1, 11, value)) {
        return false;
    }
    button = static_cast<int>(value);
    return true;
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kControlTimeoutMs,
                             &length)) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_NORMAL, kControlTimeoutMs, &copied);
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(copied), text.size() - 1));
    return text;
}

LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& answered) {
    DWORD_PTR result = 0;
    answered = SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kControlTimeoutMs,
                                   &result) != 0;
    return static_cast<LRESULT>(result);
}

void AppendText(HWND control, const std::string& text) {
    const int length = GetWindowTextLengthA(control);
    SendMessageA(control, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}
}  // namespace zk::testbed::win32
