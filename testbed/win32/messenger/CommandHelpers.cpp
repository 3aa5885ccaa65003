/*
 * Parses decimal window handles, finds the executable's folder, and reads or drives windows
 * through SendMessageTimeoutA with kControlTimeoutMs. A window whose thread hangs then gives an
 * empty text or a false `answered` flag, and the caller does not block.
 */
#include "win32/messenger/CommandHelpers.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "common/Cp1250.h"
#include "messenger/LineProtocol.h"

namespace zk::testbed::win32 {

// Decimal only, and the whole word must parse: "65794" gives handle 0x10102, while "0x10102",
// "12a" or "0" give null.
HWND ParseWindow(const std::string& word) {
    unsigned long long value = 0;
    const char* end = word.data() + word.size();
    const auto [next, status] = std::from_chars(word.data(), end, value);
    if (status != std::errc() || next != end || value == 0) {
        return nullptr;
    }
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

std::string FolderOfExecutable() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off; the string is then empty, so the folder is
    // empty too.
    std::string folder(path, length < MAX_PATH ? length : 0);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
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
    // One byte more than the length for WM_GETTEXT's terminator; the clamp below drops that byte
    // even if the text grew between the two requests.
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
    // Start and end both at the length put an empty selection at the end, so EM_REPLACESEL
    // appends; FALSE keeps the change out of the undo buffer.
    SendMessageA(control, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}
}  // namespace zk::testbed::win32
