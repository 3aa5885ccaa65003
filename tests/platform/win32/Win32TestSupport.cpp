/*
 * Sets up and inspects the win32 platform for tests. It installs the platform with this process's
 * module handle, polls a condition until it holds or a deadline passes, and finds a thread's
 * visible "#32770" window with a given owner. Finding works by enumerating the thread's windows
 * with a callback that stops at the first match. Reading returns the caption and the text of the
 * child with identifier 0xFFFF.
 */
#include "Win32TestSupport.h"

#include <thread>
#include <vector>

#include "platform/win32/Win32Platform.h"

namespace zk::test {
namespace {

struct BoxSearch {
    HWND owner;
    HWND found;
};

// Returning FALSE stops the enumeration at the first match, so `found` holds that window, or stays
// null when none matches.
BOOL CALLBACK FindBox(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<BoxSearch*>(context);
    // Eight characters hold "#32770" and its terminator; a longer class name is cut to seven
    // characters and so never compares equal.
    wchar_t className[8] = {};
    if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == search.owner &&
        GetClassNameW(window, className, 8) > 0 && std::wstring(className) == L"#32770") {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void InstallWin32ForTest() {
    InstallWin32Platform(reinterpret_cast<ModuleHandle>(GetModuleHandleW(nullptr)));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

HWND FindMessageBox(DWORD threadId, HWND owner) {
    BoxSearch search{owner, nullptr};
    EnumThreadWindows(threadId, &FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BoxTexts ReadMessageBox(HWND box) {
    // A message box shows its text in a static control without identifier.
    return BoxTexts{WindowTextW(box), WindowTextW(GetDlgItem(box, 0xFFFF))};
}

std::wstring WindowTextW(HWND window) {
    if (window == nullptr) {
        return std::wstring();
    }
    // The length plus one leaves room for the terminator; the count actually copied sets the
    // string's length, and zero or failure gives an empty string.
    std::vector<wchar_t> text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1);
    const int copied = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return std::wstring(text.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

}  // namespace zk::test
