#pragma once
// Helpers for the win32 adapters' tests under wine.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace zk::test {

// Installs the win32 adapters with this program, which links the plugin's
// resources, as the resource module (so its title is the program's name).
void InstallWin32ForTest();

// Polls `condition` until it holds or `timeout` has passed; true when it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A message box (class "#32770") of thread `threadId` owned by `owner` (null:
// without an owner), or null when there is none.
HWND FindMessageBox(DWORD threadId, HWND owner);

// What a message box shows: its caption and its text.
struct BoxTexts {
    std::wstring caption;
    std::wstring text;
};
BoxTexts ReadMessageBox(HWND box);

std::wstring WindowTextW(HWND window);

}  // namespace zk::test
